// Geometry of the setup window, designed in units of 1/96 inch and converted
// to pixels per DPI. Platform-free: no Windows header.
#pragma once

constexpr int DESIGN_DPI = 96;

struct pixel_size {
    int width;
    int height;
};

struct pixel_rect {
    int x;
    int y;
    int width;
    int height;
};

// The controls in the order in which layout places them.
enum layout_control {
    LAYOUT_HEAD,
    LAYOUT_STATUS,
    LAYOUT_BAR,
    LAYOUT_CANCEL,
    LAYOUT_LAUNCH,
    LAYOUT_CLOSE,
    LAYOUT_CONTROL_COUNT,
};

// units * dpi / 96 rounded to the nearest integer, halves away from zero:
// what MulDiv(units, dpi, 96) gives. dpi must be positive.
int scale_units(int units, int dpi);

// Client area of the window at dpi.
pixel_size client_size(int dpi);

// Where layout puts a control at dpi, in client coordinates.
pixel_rect control_rect(layout_control control, int dpi);

// Position that centres a window of that extent on a screen of that extent:
// signed, truncated toward zero, negative when the window is the larger.
int centred_origin(int screen_extent, int window_extent);
