// Texts of the setup window and its stop question, as the player reads them:
// written out once for every test that checks them.
#pragma once

constexpr wchar_t FIRST_BUILD_HEADING[] =
    L"Building the game from your disc image. This takes a few minutes and is needed only once.";
constexpr wchar_t GAME_READY_HEADING[] =
    L"The game is ready.\nFrom now on, Kestrune Zorizu.exe starts it straight away.";
constexpr wchar_t STOP_QUESTION[] =
    L"Stop the setup?\n\nIt can be run again later by starting this program; the game files copied so far are kept.";

#include <string>

// The notice of a setup that did not finish, for that reason.
inline std::wstring failure_text(const std::wstring& reason)
{
    return L"The setup did not finish:\n\n" + reason + L"\n\nThe details are in game\\setup.log.";
}
