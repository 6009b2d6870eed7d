// Setup packages for end-to-end runs of the real launcher: the stand-in
// interpreter runs a scenario as setup\tools\setup.py, and the stand-in game
// waits in setup\payload\ for a scenario that "builds" it.
#pragma once

#include <map>
#include <string>

#include "support/package.h"

// Package folders have spaces and non-ASCII letters in their names.
constexpr wchar_t SETUP_PACKAGE_NAME[] = L"Jörg ✓ 日本 setup";
// The bound of every wait for the launcher or its setup. A passing test never
// waits it out, and a loaded machine needs it: there a grandchild of the setup
// once took over 20 s to start.
constexpr unsigned SETUP_WAIT_MS = 60000;

// Scenario lines that build the game as a setup would: the game executable,
// its version stamp and both disc data markers.
extern const char BUILD_GAME[];

// Records the command line it was given (child.txt), then fails so the run ends quickly.
extern const char RECORD_AND_FAIL[];

// Interpreter, scenario, version header (1.2.0) and the payload game.
void lay_out_setup(temp_package& package, const std::string& scenario);

// An update: the above, plus the installed game (stamp 1.1.0) and a save.
void lay_out_update(temp_package& package, const std::string& scenario);

// One of the two, as update says.
void lay_out(temp_package& package, const std::string& scenario, bool update);

// Both disc data markers in game\data.
void add_disc_data(temp_package& package);

// What the stand-in's "record" command wrote, key=value (handle lines skipped).
// Waits up to timeout_ms for a whole record; empty when none came.
std::map<std::string, std::string> read_child_record(const temp_package& package, const std::wstring& relative,
                                                     unsigned timeout_ms);

std::wstring from_utf8(const std::string& text);

// The command line the launcher gives the setup interpreter in this package;
// iso empty: none.
std::wstring expected_setup_command_line(const temp_package& package, const std::wstring& iso);
