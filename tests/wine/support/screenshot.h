// Screenshots of a test's own windows, saved as PNG files for a person to look at.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// What the screen shows of the window, frame included, after it has painted.
// Pumps the thread's system messages for a moment (posted WM_APP ones stay).
screenshot capture_window(HWND window);
// Writes the image as an RGB PNG; false when the file could not be written.
bool save_png(const screenshot& image, const std::wstring& path);
// Folder for screenshots under the build folder, made when missing; under a
// Wine other than the build's own, its subfolder wine-VERSION.
std::wstring screenshot_folder();
