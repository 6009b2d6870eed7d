// The part of the launcher's command line that is handed on to the game.
// Platform-free: no Windows header.
#pragma once

// Returns a pointer into command_line (as GetCommandLineW gives it, program name
// first) where the arguments begin; never null, empty when there are none. The
// tail is not copied, split or unquoted.
const wchar_t* argument_tail(const wchar_t* command_line);
