// Notices: everything the launcher tells or asks the user, as a task dialog
// titled "Kestrune Zorizu", with a message box as the fallback. Main thread.
#pragma once

#include <windows.h>
#include <commctrl.h>

// Shows text with the buttons and icon that the MB_ bits of type give, owned by
// owner (may be null). default_button is a button id, or 0 for the first one.
// Returns the button that ended the notice; 0 when nothing could be shown.
int notice(HWND owner, const wchar_t* text, UINT type, int default_button);

// A notice owned by g_win; the answer is not reported.
void message(const wchar_t* text, UINT type);

// The five kinds. The questions return true for the accepted answer only.
void error_notice(const wchar_t* text);        // owned by g_win
void information_notice(const wchar_t* text);  // owned by g_win
bool disc_prompt(const wchar_t* text);         // OK accepts
bool image_question(const wchar_t* text);      // Yes accepts
bool stop_question(HWND window, const wchar_t* text);  // Yes accepts; No is the default
