#include "support/setup_scenario.h"

#include <windows.h>

#include <sstream>

#include "support/margins.h"

// The copy needs the payload game that lay_out_setup puts in place, and the 1.2.0 stamp equals the
// version in its header.
const char BUILD_GAME[] =
    "copy setup\\payload\\game.exe > game\\Kestrune Zorizu.exe\n"
    "write game\\port_version.txt > 1.2.0\n"
    "write game\\data\\disc_index.txt > index\n"
    "write game\\data\\KSTR_001.01 > data\n";

const char RECORD_AND_FAIL[] = "record child.txt\nprint @error stop here\nexit 3\n";

void lay_out_setup(temp_package& package, const std::string& scenario)
{
    package.add_python();
    package.add_script(scenario);
    package.set_setup_version("#pragma once\n#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.copy_in(standin_game_exe(), L"setup\\payload\\game.exe");
}

void lay_out_update(temp_package& package, const std::string& scenario)
{
    lay_out_setup(package, scenario);
    package.add_game();
    package.set_installed_version("1.1.0\r\n");
    package.write(L"game\\saves\\slot1.sav", "a save");
}

void lay_out(temp_package& package, const std::string& scenario, bool update)
{
    if (update)
        lay_out_update(package, scenario);
    else
        lay_out_setup(package, scenario);
}

void add_disc_data(temp_package& package)
{
    package.write(L"game\\data\\disc_index.txt", "index\n");
    package.write(L"game\\data\\KSTR_001.01", "data\n");
}

std::map<std::string, std::string> read_child_record(const temp_package& package, const std::wstring& relative,
                                                     unsigned timeout_ms)
{
    // Read again while it comes out without its first line: right after the
    // record's rename, Wine still holds the file open with delete access and
    // a reader is refused.
    DWORD start = GetTickCount();
    std::map<std::string, std::string> values;
    do {
        values.clear();
        std::istringstream lines(package.read(relative));
        for (std::string line; std::getline(lines, line);) {
            // Splitting at the first '=' leaves later ones in the value: "a=b=c" gives key a and
            // value b=c.
            size_t equals = line.find('=');
            if (equals != std::string::npos && line.compare(0, equals, "handle") != 0)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        // A pid marks the record as readable; without one the file is read again until the time is
        // up, and at least once even with a timeout of 0.
        if (values.count("pid")) {
            note_wait("read_child_record", GetTickCount() - start, timeout_ms);
            break;
        }
        Sleep(20);
    } while (GetTickCount() - start < timeout_ms);
    return values;
}

std::wstring from_utf8(const std::string& text)
{
    // UTF-16 never needs more units than UTF-8 has bytes, so this is room enough, and the resize
    // trims the rest: "é" is two bytes but one unit.
    std::wstring out(text.size(), L'\0');
    out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size())));
    return out;
}

std::wstring expected_setup_command_line(const temp_package& package, const std::wstring& iso)
{
    // Compared as text, so quotes, spaces and the order of options all count.
    std::wstring line = L"\"" + package.path(L"setup\\python\\python.exe") + L"\" -I -u -X utf8 \"" +
                        package.path(L"setup\\tools\\setup.py") + L"\" --game \"" + package.path(L"game") + L"\"";
    if (!iso.empty())
        line += L" --iso \"" + iso + L"\"";
    return line;
}
