#include "window/window_geometry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// From half the design DPI to five times it, every DPI.
constexpr int LOWEST_DPI = 48, HIGHEST_DPI = 480;

pixel_rect control(int which, int dpi) { return control_rect(static_cast<layout_control>(which), dpi); }
int right(const pixel_rect& r) { return r.x + r.width; }
int bottom(const pixel_rect& r) { return r.y + r.height; }
bool overlap(const pixel_rect& a, const pixel_rect& b)
{
    return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);
}

// What a person sees at a larger scaling: the window and every control grow
// with the DPI, each within a pixel of the design size times dpi / 96, and
// never shrink as the DPI rises.
TEST(Geometry, SizesFollowTheDpiWithinAPixel)
{
    pixel_size design_client = client_size(DESIGN_DPI);
    pixel_size previous_client = client_size(LOWEST_DPI);
    pixel_rect previous[LAYOUT_CONTROL_COUNT];
    for (int i = 0; i < LAYOUT_CONTROL_COUNT; ++i)
        previous[i] = control(i, LOWEST_DPI);
    for (int dpi = LOWEST_DPI; dpi <= HIGHEST_DPI; ++dpi) {
        SCOPED_TRACE(testing::Message() << dpi << " DPI");
        const double ratio = dpi / double(DESIGN_DPI);
        pixel_size client = client_size(dpi);
        ASSERT_LE(std::abs(client.width - design_client.width * ratio), 0.5);
        ASSERT_LE(std::abs(client.height - design_client.height * ratio), 0.5);
        ASSERT_GE(client.width, previous_client.width);
        ASSERT_GE(client.height, previous_client.height);
        previous_client = client;
        for (int i = 0; i < LAYOUT_CONTROL_COUNT; ++i) {
            SCOPED_TRACE(testing::Message() << "control " << i);
            pixel_rect design = control(i, DESIGN_DPI), r = control(i, dpi);
            ASSERT_LE(std::abs(r.width - design.width * ratio), 1.0);
            ASSERT_LE(std::abs(r.height - design.height * ratio), 1.0);
            ASSERT_LE(std::abs(r.x - design.x * ratio), 1.0);
            ASSERT_LE(std::abs(r.y - design.y * ratio), 1.0);
            ASSERT_GE(r.width, previous[i].width);
            ASSERT_GE(r.height, previous[i].height);
            previous[i] = r;
        }
    }
}

// The heading, status line and bar span the client width less a margin of
// 16 on each side; Launch Game is 20 units wider than Cancel; Close Setup
// ends 8 units before Launch Game begins.
TEST(Geometry, MarginsAndGapsAtTheDesignDpi)
{
    const int width = client_size(DESIGN_DPI).width;
    for (int i : {LAYOUT_HEAD, LAYOUT_STATUS, LAYOUT_BAR}) {
        EXPECT_EQ(control(i, DESIGN_DPI).x, 16) << "control " << i;
        EXPECT_EQ(width - right(control(i, DESIGN_DPI)), 16) << "control " << i;
    }
    EXPECT_EQ(control(LAYOUT_LAUNCH, DESIGN_DPI).width - control(LAYOUT_CANCEL, DESIGN_DPI).width, 20);
    EXPECT_EQ(control(LAYOUT_LAUNCH, DESIGN_DPI).x - right(control(LAYOUT_CLOSE, DESIGN_DPI)), 8);
    EXPECT_EQ(right(control(LAYOUT_CANCEL, DESIGN_DPI)), width - 16);
}

// At every DPI: each control has a size and lies inside the client area; the
// heading, the status line, the bar and the row of buttons follow each other
// from top to bottom without overlapping, with their margins equal to a pixel;
// Close Setup stands left of Launch Game, and Cancel takes Launch Game's place
// at the right end of the row (they are never shown together; where rounding
// the four numbers on their own parts their right edges, by a pixel at most).
TEST(Geometry, ControlsFitTheClientAreaInOrderWithoutOverlapAtEveryDpi)
{
    for (int dpi = LOWEST_DPI; dpi <= HIGHEST_DPI; ++dpi) {
        SCOPED_TRACE(testing::Message() << dpi << " DPI");
        pixel_size client = client_size(dpi);
        for (int i = 0; i < LAYOUT_CONTROL_COUNT; ++i) {
            pixel_rect r = control(i, dpi);
            ASSERT_GT(r.width, 0) << "control " << i;
            ASSERT_GT(r.height, 0) << "control " << i;
            ASSERT_GE(r.x, 0) << "control " << i;
            ASSERT_GE(r.y, 0) << "control " << i;
            ASSERT_LE(right(r), client.width) << "control " << i;
            ASSERT_LE(bottom(r), client.height) << "control " << i;
        }
        pixel_rect head = control(LAYOUT_HEAD, dpi), status = control(LAYOUT_STATUS, dpi),
                   bar = control(LAYOUT_BAR, dpi), cancel = control(LAYOUT_CANCEL, dpi),
                   launch = control(LAYOUT_LAUNCH, dpi), close = control(LAYOUT_CLOSE, dpi);
        ASSERT_LT(bottom(head), status.y);
        ASSERT_LT(bottom(status), bar.y);
        for (const pixel_rect& button : {cancel, launch, close})
            ASSERT_LT(bottom(bar), button.y);
        ASSERT_LT(right(close), launch.x);
        ASSERT_LE(std::abs(right(cancel) - right(launch)), 1) << "each number rounded on its own";
        ASSERT_EQ(close.y, launch.y);
        ASSERT_EQ(close.height, launch.height);
        for (const pixel_rect& upper : {head, status, bar}) {
            ASSERT_EQ(upper.x, head.x);
            ASSERT_EQ(right(upper), right(head));
            ASSERT_LE(std::abs(upper.x - (client.width - right(upper))), 1) << "margins left and right";
        }
        ASSERT_LE(std::abs(right(cancel) - right(head)), 1) << "the buttons end where the upper controls do";
        // What shows at once: while the setup runs, and once it is complete.
        for (const auto& shown : {std::vector<pixel_rect>{head, status, bar, cancel},
                                  std::vector<pixel_rect>{head, status, bar, close, launch}})
            for (size_t a = 0; a < shown.size(); ++a)
                for (size_t b = a + 1; b < shown.size(); ++b)
                    ASSERT_FALSE(overlap(shown[a], shown[b])) << "controls " << a << " and " << b;
    }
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
