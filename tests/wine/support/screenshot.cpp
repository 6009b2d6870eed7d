/*
 * Takes a picture of a window off the screen and writes it as a PNG without an image or
 * compression library. capture_window repaints, pumps messages for a while and copies the window's
 * rectangle from the screen, so anything lying over the window is in the picture too. save_png
 * turns the pixels into RGB rows, wraps them in stored zlib blocks and frames those as chunks with
 * checksums.
 */
#include "support/screenshot.h"

#include <filesystem>
#include <fstream>

#include "support/package.h"

screenshot capture_window(HWND window)
{
    // RDW_UPDATENOW has the window and its children paint before the call returns, so the wait
    // below is for the display alone.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    GdiFlush();
    // Wine hands the painted surface to the X server a little later, from its
    // message wait. Only system messages are dispatched meanwhile: what a test
    // posted itself (WM_APP and above) stays queued, so the state holds still.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 300) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        // The cap of 1000 messages a round brings the loop back to its clock even when messages
        // never run out, as with a window that keeps asking for paint.
        for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, WM_APP - 1, PM_REMOVE); ++i) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    RECT frame = {};
    screenshot image;
    // A window gone meanwhile gives an empty picture.
    if (!GetWindowRect(window, &frame))
        return image;
    image.width = frame.right - frame.left;
    image.height = frame.bottom - frame.top;
    image.pixels.resize(static_cast<size_t>(image.width) * image.height);

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows have no padding, so the bits can be read below as one run of
    // width * height values.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, frame.left, frame.top, SRCCOPY);
    // GDI may batch the copy; the flush completes it before the bits are read directly.
    GdiFlush();
    const uint32_t* source = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = source[i] & 0xFFFFFF;
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

static uint32_t crc32_of(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // mixed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

static void put_u32(std::string& out, uint32_t value)
{
    // PNG numbers are big-endian: 300 (0x12C) goes out as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

static void put_chunk(std::string& out, const char* kind, const std::string& data)
{
    // The length counts the data alone, while the checksum covers kind and data: IEND has length 0
    // and still a checksum over its four letters.
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(kind, 4) + data;
    out += body;
    put_u32(out, crc32_of(body));
}

// A zlib stream of stored (uncompressed) blocks: no compressor needed.
static std::string stored_zlib(const std::string& raw)
{
    std::string out = "\x78\x01";
    size_t at = 0;
    // The body runs once even for empty input, since the stream needs a final block.
    do {
        // A stored block has a 16-bit length, so 70000 bytes become blocks of 65535 and 4465, the
        // second marked last. Length and complement go low byte first.
        size_t length = std::min<size_t>(raw.size() - at, 65535);
        bool last = at + length == raw.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(length & 0xFF);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(~length & 0xFF);
        out += static_cast<char>((~length >> 8) & 0xFF);
        out.append(raw, at, length);
        at += length;
    } while (at < raw.size());
    // Adler-32, reduced at every step so the sums cannot overflow. The single byte 1 gives a = 2
    // and b = 2, written as 00 02 00 02.
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put_u32(out, (b << 16) | a);
    return out;
}

bool save_png(const screenshot& image, const std::wstring& path)
{
    std::string raw;
    raw.reserve(static_cast<size_t>(image.height) * (1 + 3 * image.width));
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';  // filter: none
        for (int x = 0; x < image.width; ++x) {
            uint32_t p = image.at(x, y);
            raw += static_cast<char>((p >> 16) & 0xFF);
            raw += static_cast<char>((p >> 8) & 0xFF);
            raw += static_cast<char>(p & 0xFF);
        }
    }
    std::string header;
    put_u32(header, static_cast<uint32_t>(image.width));
    put_u32(header, static_cast<uint32_t>(image.height));
    // The explicit length keeps the zero bytes, which would otherwise end the string early.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", stored_zlib(raw));
    put_chunk(png, "IEND", "");
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

// The version of the Wine running this program ("10.0"); empty off Wine.
static std::string running_wine()
{
    using version_call = const char* (*)();
    auto version = reinterpret_cast<version_call>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    return version ? version() : "";
}

std::wstring screenshot_folder()
{
    std::wstring folder = windows_path(KZ_SCREENSHOT_DIR);
    // This build run under another generation's Wine: beside its own
    // pictures, not over them.
    std::string wine = running_wine();
    // A build for "10.0" run under "8.0" writes to wine-8.0; off Wine, or with no build version
    // set, the plain folder is used.
    if (!wine.empty() && *KZ_BUILD_WINE && wine != KZ_BUILD_WINE)
        folder += L"\\wine-" + std::wstring(wine.begin(), wine.end());
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    return folder;
}
