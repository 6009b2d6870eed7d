// A setup interpreter for trying a package under Wine without a Windows
// CPython: put in place of setup\python\python.exe, it runs the host's
// python3 with the same arguments, Windows paths among them turned into the
// host's (Z:\home\... becomes /home/...), in the same working folder.
// python3's output (standard output and error, one stream) comes to this
// program through a file it follows, and goes out through this program's
// own standard output: the launcher's pipe, read as a real interpreter's. A
// unix process is out of reach of the launcher's job, so a watcher beside
// python3 ends its process group once this program's heartbeat stops (a
// stop: within about 2 s), and what the script left in it once python3 has
// exited, as the job would.
// Its exit code is python3's.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

constexpr DWORD CHUNK_BYTES = 65536;
constexpr DWORD FOLLOW_MS = 10;  // how long the follower waits for more output

using unix_name_call = char*(CDECL*)(const wchar_t*);
static unix_name_call unix_name;

static std::string utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

// The host's name of a Windows path; empty when Wine has none for it.
static std::string host_path(const std::wstring& path)
{
    char* name = unix_name(path.c_str());
    if (!name)
        return "";
    std::string out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

static bool is_windows_path(const std::wstring& text)
{
    return text.size() >= 3 && iswalpha(text[0]) && text[1] == L':' && text[2] == L'\\';
}

// One word for the shell, whatever it holds.
static std::string quoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

static void say(const char* line)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(strlen(line)), &written, nullptr);
}

static bool write_file(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                      written == text.size();
    CloseHandle(file);
    return done;
}

constexpr DWORD BEAT_MS = 100;  // the heartbeat's period
// Beats the watcher waits for before it takes this program for gone: far
// beyond any pause of a live process's thread.
constexpr int BEATS_MISSED = 20;

static HANDLE beat_file;

// A counter rewritten every BEAT_MS for as long as this process lives: the
// watcher beside python3 cannot see a Windows process, but sees the file.
static DWORD WINAPI heartbeat(void*)
{
    for (unsigned long long beat = 0;; ++beat) {
        char text[32];
        const int size = snprintf(text, sizeof text, "%020llu", beat);
        DWORD written = 0;
        SetFilePointer(beat_file, 0, nullptr, FILE_BEGIN);
        WriteFile(beat_file, text, static_cast<DWORD>(size), &written, nullptr);
        Sleep(BEAT_MS);
    }
}

int wmain()
{
    unix_name = reinterpret_cast<unix_name_call>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (!unix_name) {
        say("@error This stand-in interpreter runs only under Wine: a player's package needs CPython for Windows.\n");
        return 1;
    }
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string command = "python3";
    for (int i = 1; arguments && i < count; ++i) {
        const std::wstring argument = arguments[i];
        const std::string host = is_windows_path(argument) ? host_path(argument) : utf8(argument);
        command += " " + quoted(host.empty() ? utf8(argument) : host);
    }

    wchar_t folder[MAX_PATH + 1], temp[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, folder);
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring work = std::wstring(temp) + L"kz-host-python-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(GetTickCount());
    const std::wstring output = work + L"\\output", code_file = work + L"\\code", script = work + L"\\run.sh";
    const std::wstring alive = work + L"\\alive";
    if (!CreateDirectoryW(work.c_str(), nullptr)) {
        say("@error The stand-in interpreter could not make its work folder.\n");
        return 1;
    }
    const std::string code_host = host_path(code_file);
    // python3 leads a process group of its own (set -m): the watcher ends the
    // whole group, the script's children with it.
    const std::string run =
        "exec </dev/null >>" + quoted(host_path(output)) + " 2>&1\n" +
        "export PATH=\"${PATH:+$PATH:}/usr/local/bin:/usr/bin:/bin\"\n" +
        "cd " + quoted(host_path(folder)) + " || { echo 1 >" + quoted(code_host) + "; exit; }\n" +
        "set -m\n" + command + " &\n" +
        "child=$!\n"
        "last=\"\" missed=0\n"
        "while kill -0 \"$child\" 2>/dev/null; do\n"
        "    beat=\"\"\n"
        "    read -r beat <" + quoted(host_path(alive)) + " 2>/dev/null\n"
        "    if [ \"$beat\" = \"$last\" ]; then missed=$((missed + 1)); else missed=0 last=$beat; fi\n"
        "    [ $missed -lt " + std::to_string(BEATS_MISSED) + " ] || kill -KILL -- -\"$child\" 2>/dev/null\n"
        "    sleep 0.1\n"
        "done\n"
        "wait \"$child\"\n"
        "code=$?\n"
        "kill -KILL -- -\"$child\" 2>/dev/null\n"
        "echo \"$code\" >" + quoted(code_host + ".part") + " && mv " + quoted(code_host + ".part") + " " +
        quoted(code_host) + "\n";
    beat_file = CreateFileW(alive.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE beats = beat_file == INVALID_HANDLE_VALUE ? nullptr : CreateThread(nullptr, 0, heartbeat, nullptr, 0, nullptr);
    HANDLE follow = INVALID_HANDLE_VALUE;
    if (beats && write_file(output, "") && write_file(script, run))
        follow = CreateFileW(output.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string script_host = host_path(script);
    std::wstring line = L"Z:\\bin\\bash";
    {
        int size = MultiByteToWideChar(CP_UTF8, 0, script_host.c_str(), -1, nullptr, 0);
        std::wstring wide(size > 0 ? size - 1 : 0, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, script_host.c_str(), -1, wide.data(), size);
        line += L" \"" + wide + L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (follow == INVALID_HANDLE_VALUE ||
        !CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
        say("@error The stand-in interpreter could not start the host's python3.\n");
        return 1;
    }
    // Wine gives no handle for a unix process: its end is the code file.
    if (started.hProcess)
        CloseHandle(started.hProcess);
    if (started.hThread)
        CloseHandle(started.hThread);

    static char chunk[CHUNK_BYTES];
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    bool ended = false;
    for (;;) {
        DWORD got = 0;
        if (ReadFile(follow, chunk, CHUNK_BYTES, &got, nullptr) && got > 0) {
            DWORD written = 0;
            WriteFile(out, chunk, got, &written, nullptr);
            continue;
        }
        if (ended)
            break;  // the code came before this last read: nothing more will come
        ended = GetFileAttributesW(code_file.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!ended)
            Sleep(FOLLOW_MS);
    }
    CloseHandle(follow);
    int code = 1;
    FILE* stamp = _wfopen(code_file.c_str(), L"rb");
    if (stamp) {
        if (fscanf(stamp, "%d", &code) != 1)
            code = 1;
        fclose(stamp);
    }
    // The heartbeat stopped before its file goes with the rest.
    TerminateThread(beats, 0);
    CloseHandle(beats);
    CloseHandle(beat_file);
    DeleteFileW(alive.c_str());
    DeleteFileW(output.c_str());
    DeleteFileW(code_file.c_str());
    DeleteFileW(script.c_str());
    RemoveDirectoryW(work.c_str());
    return code;
}
