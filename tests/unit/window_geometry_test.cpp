#include "window/window_geometry.h"

#include <gtest/gtest.h>

#include <string>

// Found by argument lookup, so beside pixel_rect in the global namespace.
static bool operator==(const pixel_rect& a, const pixel_rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

static void PrintTo(const pixel_rect& r, std::ostream* out)
{
    *out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

namespace {

struct dpi_case {
    int dpi;
    pixel_size client;
    pixel_rect head;
    pixel_rect cancel;
};

// The worked examples: 120 DPI rounds halves upward, 144 DPI is exactly 1.5x.
const dpi_case dpi_cases[] = {
    {96, {460, 160}, {16, 14, 428, 48}, {354, 122, 90, 26}},
    {120, {575, 200}, {20, 18, 535, 60}, {443, 153, 113, 33}},
    {144, {690, 240}, {24, 21, 642, 72}, {531, 183, 135, 39}},
};

class GeometryAtDpi : public testing::TestWithParam<dpi_case> {};

TEST_P(GeometryAtDpi, ClientHeadingAndCancel)
{
    const dpi_case& c = GetParam();
    EXPECT_EQ(client_size(c.dpi).width, c.client.width);
    EXPECT_EQ(client_size(c.dpi).height, c.client.height);
    EXPECT_EQ(control_rect(LAYOUT_HEAD, c.dpi), c.head);
    EXPECT_EQ(control_rect(LAYOUT_CANCEL, c.dpi), c.cancel);
}

TEST_P(GeometryAtDpi, CancelAndLaunchGameEndTogether)
{
    int dpi = GetParam().dpi;
    pixel_rect cancel = control_rect(LAYOUT_CANCEL, dpi);
    pixel_rect launch = control_rect(LAYOUT_LAUNCH, dpi);
    EXPECT_EQ(cancel.x + cancel.width, launch.x + launch.width);
    EXPECT_EQ(cancel.y, launch.y);
    EXPECT_EQ(cancel.height, launch.height);
}

INSTANTIATE_TEST_SUITE_P(Examples, GeometryAtDpi, testing::ValuesIn(dpi_cases),
                         [](const testing::TestParamInfo<dpi_case>& info) { return std::to_string(info.param.dpi); });

TEST(Geometry, EveryControlAt96DpiIsItsUnitRectangle)
{
    const pixel_rect units[LAYOUT_CONTROL_COUNT] = {
        {16, 14, 428, 48}, {16, 68, 428, 20}, {16, 92, 428, 18},
        {354, 122, 90, 26}, {334, 122, 110, 26}, {216, 122, 110, 26},
    };
    for (int i = 0; i < LAYOUT_CONTROL_COUNT; ++i)
        EXPECT_EQ(control_rect(static_cast<layout_control>(i), DESIGN_DPI), units[i]) << "control " << i;
}

TEST(Geometry, ScalingRoundsToNearestWithHalvesAwayFromZero)
{
    struct {
        int units, dpi, pixels;
    } const cases[] = {
        {1, 47, 0},      // 0.49 -> 0
        {1, 48, 1},      // 0.5 -> 1
        {3, 32, 1},      // exactly 1
        {5, 144, 8},     // 7.5 -> 8
        {7, 120, 9},     // 8.75 -> 9
        {0, 240, 0},
        {-1, 48, -1},    // MulDiv rounds a negative half away from zero too
        {460, 480, 2300},
        {100000, 30000, 31250000},  // the product passes 2^31: no overflow on the way
    };
    for (const auto& c : cases)
        EXPECT_EQ(scale_units(c.units, c.dpi), c.pixels) << c.units << " at " << c.dpi;
}

TEST(Geometry, CentringTruncatesTowardZero)
{
    struct {
        int screen, window, origin;
    } const cases[] = {
        {1280, 480, 400},
        {1280, 481, 399},   // 399.5 -> 399
        {1280, 1280, 0},
        {1280, 1283, -1},   // three pixels too wide: -1.5 -> -1
        {100, 105, -2},     // -2.5 -> -2, not -3
        {800, 2000, -600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(centred_origin(c.screen, c.window), c.origin) << c.screen << " / " << c.window;
}

}  // namespace
