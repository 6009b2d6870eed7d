// Which disc image the setup gets and how much free space it needs. Main
// thread, while no setup window exists: the prompts and the chooser have no owner.
#pragma once

#include "common/install_layout.h"

// The chosen image's path: the chooser's result buffer, or the image found in
// place_game_iso_here.
extern wchar_t iso[PATH_UNITS];

struct disc_choice {
    const wchar_t* image;  // null, or iso
    double required_gb;    // 1.0 without an image, 4.0 with one; never recalculated
};

// Once per run, before the first attempt: no image when both disc data
// markers exist; else the smallest *.iso name in place_game_iso_here under
// wcscmp (folders skipped); else asked for. False when the user declined.
bool select_iso(disc_choice* choice);

// The disc prompt, then the file chooser. True when a file was chosen (in iso).
bool ask_iso();

// After an attempt that rejected the image: the image question with the
// setup's error text (and the file, when the attempt had one), then the
// chooser. True when another image was chosen; choice->image is then iso.
bool ask_other_iso(disc_choice* choice);
