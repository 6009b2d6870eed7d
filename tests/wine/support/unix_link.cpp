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

bool make_unix_link(const std::wstring& target, const std::wstring& link)
{
    std::string from = unix_path(target);
    std::string to = unix_path(link);
    if (from.empty() || to.empty())
        return false;
    // Wine starts a unix program given by its path on drive Z: natively.
    std::wstring command = L"/bin/ln -s -n \"" + wide(from) + L"\" \"" + wide(to) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    // A unix program gives no process handle to wait on: wait for its work.
    DWORD start = GetTickCount();
    while (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 10000)
        Sleep(10);
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}
