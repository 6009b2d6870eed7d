#include "window/window_geometry.h"

namespace {

constexpr pixel_size CLIENT_UNITS = {460, 160};

// Unit rectangles, indexed by layout_control. The upper three span the client
// width less 16 on each side; Cancel and Launch Game both end at 444 and are
// never shown together; Close Setup stands 8 units left of Launch Game.
constexpr pixel_rect CONTROL_UNITS[LAYOUT_CONTROL_COUNT] = {
    {16, 14, 428, 48},   // heading
    {16, 68, 428, 20},   // status line
    {16, 92, 428, 18},   // progress bar
    {354, 122, 90, 26},  // Cancel
    {334, 122, 110, 26}, // Launch Game
    {216, 122, 110, 26}, // Close Setup
};

}  // namespace

int scale_units(int units, int dpi)
{
    long long product = static_cast<long long>(units) * dpi;
    long long half = DESIGN_DPI / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / DESIGN_DPI);
}

pixel_size client_size(int dpi)
{
    return {scale_units(CLIENT_UNITS.width, dpi), scale_units(CLIENT_UNITS.height, dpi)};
}

pixel_rect control_rect(layout_control control, int dpi)
{
    const pixel_rect& units = CONTROL_UNITS[control];
    return {scale_units(units.x, dpi), scale_units(units.y, dpi), scale_units(units.width, dpi),
            scale_units(units.height, dpi)};
}

int centred_origin(int screen_extent, int window_extent)
{
    return (screen_extent - window_extent) / 2;
}
