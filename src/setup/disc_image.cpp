/*
 * Settles the disc image for a setup run and keeps its path in one shared buffer, iso. select_iso
 * runs first and tries the cheapest source before the next: data already extracted, then an image
 * in the folder, then the user. ask_other_iso follows a rejected image and changes only the image
 * of the same disc_choice. Both ways of asking end in choose_file, which overwrites iso, so an
 * earlier path is lost once the chooser opens.
 */
#include "setup/disc_image.h"

#include <windows.h>

#include <cwchar>

#include "common/bounded_format.h"
#include "common/system_library.h"
#include "common/window_end.h"
#include "setup/setup_state.h"
#include "startup/notice.h"

wchar_t iso[PATH_UNITS];

constexpr int BEST_NAME_UNITS = MAX_PATH;  // a name in a folder listing, terminator included
constexpr int QUESTION_UNITS = 4096;

static const wchar_t DISC_PROMPT[] =
    L"The first time it starts, Kestrune Zorizu builds the game from your own copy of Kestrune (USA).\n\n"
    L"No disc image was found in the place_game_iso_here folder. Choose your .iso file in the next window.\n\n"
    L"(With the image in place_game_iso_here, this question is skipped.)";

// Both disc data markers present: an earlier run extracted the disc already.
static bool disc_data_present()
{
    wchar_t marker[PATH_UNITS];
    format_text(marker, PATH_UNITS, L"%ls\\data\\disc_index.txt", g_game);
    if (!path_exists(marker))
        return false;
    format_text(marker, PATH_UNITS, L"%ls\\data\\KSTR_001.01", g_game);
    return path_exists(marker);
}

// Smallest *.iso file name in place_game_iso_here into best; empty when none.
static void find_image(wchar_t (&best)[BEST_NAME_UNITS])
{
    // An empty best also means that no file was seen yet, so the first one is taken without a
    // comparison.
    best[0] = L'\0';
    wchar_t pattern[PATH_UNITS];
    format_text(pattern, PATH_UNITS, L"%ls\\place_game_iso_here\\*.iso", g_root);
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileW(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // Code units compared one by one: "Z.iso" sorts before "a.iso".
        if (!best[0] || wcscmp(entry.cFileName, best) < 0)
            format_text(best, BEST_NAME_UNITS, L"%ls", entry.cFileName);  // cut and terminated, whatever its length
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
}

// The file chooser over iso, emptied first. True when a file was chosen.
static bool choose_file()
{
    // The chooser shows what the buffer holds as its initial file name, so an old path would
    // appear there.
    iso[0] = L'\0';
    OPENFILENAMEW chooser = {};
    chooser.lStructSize = sizeof chooser;
    // Pairs of label and pattern; the literal's own terminator is the second NUL that ends the
    // list.
    chooser.lpstrFilter = L"Disc images (*.iso)\0*.iso\0All files (*.*)\0*.*\0";
    chooser.lpstrFile = iso;
    chooser.nMaxFile = PATH_UNITS;
    chooser.lpstrTitle = L"Choose your Kestrune (USA) disc image";
    chooser.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    watch_dialog_ends(L"comdlg32.dll");
    return get_open_file_name(&chooser) != 0;
}

bool select_iso(disc_choice* choice)
{
    if (disc_data_present()) {
        *choice = {nullptr, 1.0};
        return true;
    }
    wchar_t best[BEST_NAME_UNITS];
    // With b.iso and a.iso in the folder, best is a.iso and iso becomes
    // g_root\place_game_iso_here\a.iso.
    find_image(best);
    if (best[0])
        format_text(iso, PATH_UNITS, L"%ls\\place_game_iso_here\\%ls", g_root, best);
    else if (!ask_iso())
        return false;
    *choice = {iso, 4.0};
    return true;
}

bool ask_iso()
{
    if (!disc_prompt(DISC_PROMPT))
        return false;
    return choose_file();
}

bool ask_other_iso(disc_choice* choice)
{
    wchar_t question[QUESTION_UNITS];
    const bool had_image = choice->image != nullptr;
    // Formatted before choose_file runs, because choice->image may point to iso, which that call
    // empties. Without an image the three middle arguments are empty, and the error text is
    // followed directly by the closing sentences.
    format_text(question, QUESTION_UNITS,
                L"This disc image cannot be used:\n\n%ls\n\n%ls%ls%lsThe game needs Kestrune (USA) (the undub works "
                L"too). Choose another disc image?",
                g_error, had_image ? L"File: " : L"", had_image ? choice->image : L"", had_image ? L"\n\n" : L"");
    if (!image_question(question))
        return false;
    if (!choose_file())
        return false;
    choice->image = iso;
    return true;
}
