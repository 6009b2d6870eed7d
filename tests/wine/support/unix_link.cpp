#include "support/unix_link.h"

#include <windows.h>


std::string unix_path(const std::wstring& windows_path)
{
    // Wine's own export: there is no Windows call for this.
    using to_unix = char*(CDECL*)(const wchar_t*);
    auto convert = reinterpret_cast<to_unix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return "";
    char* converted = convert(windows_path.c_str());
    if (!converted)
        return "";
    std::string result = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

static std::wstring wide(const std::string& text)
{
    std::wstring out(text.size(), L'\0');
    out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                   static_cast<int>(out.size())));
    return out;
}

// Runs a unix program of /bin with arguments, and waits up to 10 s until
// done() holds: a unix program gives no process handle to wait on.
template <typename Done>
static bool run_unix(const wchar_t* program, const std::wstring& arguments, Done done)
{
    std::wstring command = std::wstring(L"/bin/") + program + L" " + arguments;
    const std::wstring path = std::wstring(L"Z:\\bin\\") + program;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Wine starts a unix program given by its path on drive Z: natively.
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < 10000)
        Sleep(10);
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    return done();
}

bool make_unix_link(const std::wstring& target, const std::wstring& link)
{
    std::string from = unix_path(target);
    std::string to = unix_path(link);
    if (from.empty() || to.empty())
        return false;
    return run_unix(L"ln", L"-s -n \"" + wide(from) + L"\" \"" + wide(to) + L"\"",
                    [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

bool remove_unix_link(const std::wstring& link)
{
    std::string path = unix_path(link);
    if (path.empty())
        return false;
    // No closing slash: rm takes the link, not the folder it leads to.
    return run_unix(L"rm", L"-f \"" + wide(path) + L"\"",
                    [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}
