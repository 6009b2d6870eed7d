/*
 * Finds functions of five system libraries at run time. Each wrapper looks its function up through
 * find when first called and keeps the pointer in a static of its own, while wrappers of one
 * library share its module handle. If the function cannot be had, a wrapper returns a failure
 * value of the call's own result type, so callers need no separate check; co_uninitialize, which
 * has no result, does nothing.
 */
#include "common/system_library.h"

#include <sddl.h>

namespace {

// A library of the system folder, loaded by the first call that needs it and
// kept for the rest of the process.
struct system_library {
    const wchar_t* name;
    // Null until a load succeeds. It is not freed here, so the function pointers that the wrappers
    // keep stay valid.
    HMODULE module;
};

system_library comctl32 = {L"comctl32.dll", nullptr};
system_library comdlg32 = {L"comdlg32.dll", nullptr};
system_library ole32 = {L"ole32.dll", nullptr};
system_library advapi32 = {L"advapi32.dll", nullptr};
system_library ntdll = {L"ntdll.dll", nullptr};

// The function, or null. A library that could not be loaded is tried again at
// the next call: that is rare, and its callers cope either way.
template <typename Function>
Function find(system_library& library, const char* name)
{
    if (!library.module)
        // The system folder only, whatever the process's search path: never a
        // copy beside the launcher. The manifest's activation context still
        // redirects comctl32 to version 6.
        library.module = LoadLibraryExW(library.name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library.module)
        return nullptr;
    // GetProcAddress gives null for a name that the library does not export, and the casts pass
    // that null on. Going through void* avoids the compiler's warning about casts between unlike
    // function types.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library.module, name)));
}

// ERROR_PROC_NOT_FOUND is 127, which becomes 0x8007007F: the failure bit is set, so FAILED() is
// true for it.
const HRESULT MISSING = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

}  // namespace

HRESULT WINAPI task_dialog_indirect(const TASKDIALOGCONFIG* config, int* button, int* radio_button, BOOL* checked)
{
    static decltype(&TaskDialogIndirect) call;
    // Only a successful lookup fills the static. A found function costs just this test from then
    // on, and a missing one is looked up again at each call; the other wrappers work the same way.
    if (!call)
        call = find<decltype(&TaskDialogIndirect)>(comctl32, "TaskDialogIndirect");
    // With MISSING no dialog was shown, and button, radio_button and checked are left unwritten.
    return call ? call(config, button, radio_button, checked) : MISSING;
}

BOOL WINAPI init_common_controls_ex(const INITCOMMONCONTROLSEX* classes)
{
    static decltype(&InitCommonControlsEx) call;
    if (!call)
        call = find<decltype(&InitCommonControlsEx)>(comctl32, "InitCommonControlsEx");
    // After a failed lookup the last error is the one that the load or GetProcAddress set.
    return call ? call(classes) : FALSE;
}

BOOL WINAPI get_open_file_name(OPENFILENAMEW* chooser)
{
    static decltype(&GetOpenFileNameW) call;
    if (!call)
        call = find<decltype(&GetOpenFileNameW)>(comdlg32, "GetOpenFileNameW");
    // GetOpenFileNameW also returns FALSE when the user cancels, so the result alone does not tell
    // that from a missing function.
    return call ? call(chooser) : FALSE;
}

HRESULT WINAPI co_initialize_ex(LPVOID reserved, DWORD model)
{
    static decltype(&CoInitializeEx) call;
    if (!call)
        call = find<decltype(&CoInitializeEx)>(ole32, "CoInitializeEx");
    // MISSING counts as a failed initialisation, so no co_uninitialize is owed for it.
    return call ? call(reserved, model) : MISSING;
}

HRESULT WINAPI co_create_instance(REFCLSID what, LPUNKNOWN outer, DWORD context, REFIID interface_id, LPVOID* out)
{
    static decltype(&CoCreateInstance) call;
    if (!call)
        call = find<decltype(&CoCreateInstance)>(ole32, "CoCreateInstance");
    // CoCreateInstance nulls the out pointer when it fails, and this path does the same, so a
    // caller may test the pointer as well as the result. out itself must not be null.
    if (!call) {
        *out = nullptr;
        return MISSING;
    }
    return call(what, outer, context, interface_id, out);
}

void WINAPI co_uninitialize()
{
    // Only ever owed after co_initialize_ex succeeded, so ole32 is there.
    static decltype(&CoUninitialize) call;
    if (!call)
        call = find<decltype(&CoUninitialize)>(ole32, "CoUninitialize");
    if (call)
        call();
}

BOOL WINAPI open_process_token(HANDLE process, DWORD access, HANDLE* token)
{
    static decltype(&OpenProcessToken) call;
    if (!call)
        call = find<decltype(&OpenProcessToken)>(advapi32, "OpenProcessToken");
    // When the function is missing, token is not written and there is no handle to close.
    return call ? call(process, access, token) : FALSE;
}

BOOL WINAPI get_token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out, DWORD size, DWORD* needed)
{
    static decltype(&GetTokenInformation) call;
    if (!call)
        call = find<decltype(&GetTokenInformation)>(advapi32, "GetTokenInformation");
    // needed is not written when the function is missing, so a caller that asks for the size first
    // should start it at a known value.
    return call ? call(token, kind, out, size, needed) : FALSE;
}

BOOL WINAPI convert_sid_to_string(PSID sid, LPWSTR* text)
{
    static decltype(&ConvertSidToStringSidW) call;
    if (!call)
        call = find<decltype(&ConvertSidToStringSidW)>(advapi32, "ConvertSidToStringSidW");
    // On success the string is allocated by the system, and the caller frees it with LocalFree.
    return call ? call(sid, text) : FALSE;
}

BOOL WINAPI convert_string_to_security_descriptor(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
                                                  PULONG size)
{
    static decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW) call;
    if (!call)
        call = find<decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW)>(
            advapi32, "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    // The descriptor, too, is the caller's to release with LocalFree after a success.
    return call ? call(text, revision, descriptor, size) : FALSE;
}

BOOLEAN WINAPI gen_random(PVOID buffer, ULONG size)
{
    // RtlGenRandom, by the name advapi32 exports it under.
    static BOOLEAN(WINAPI * call)(PVOID, ULONG);
    if (!call)
        call = find<BOOLEAN(WINAPI*)(PVOID, ULONG)>(advapi32, "SystemFunction036");
    // On FALSE from a missing function the buffer keeps its old content, which must not be taken
    // for random bytes.
    return call ? call(buffer, size) : FALSE;
}

// STATUS_PROCEDURE_NOT_FOUND
constexpr LONG NT_MISSING = static_cast<LONG>(0xC000007A);

LONG WINAPI nt_open_file(HANDLE* file, ACCESS_MASK access, nt_object_attributes* attributes, nt_io_status* io,
                         ULONG share, ULONG options)
{
    // The signature is written out by hand, and decltype(call) hands the same type to find.
    // Nothing checks it against the real export, so it has to match exactly.
    static LONG(WINAPI * call)(HANDLE*, ACCESS_MASK, nt_object_attributes*, nt_io_status*, ULONG, ULONG);
    if (!call)
        call = find<decltype(call)>(ntdll, "NtOpenFile");
    // NT_MISSING has its top bit set and is negative as a LONG, so a test for a status below zero
    // catches it like any other failure.
    return call ? call(file, access, attributes, io, share, options) : NT_MISSING;
}

LONG WINAPI nt_set_information_file(HANDLE file, nt_io_status* io, void* information, ULONG size, ULONG form)
{
    static LONG(WINAPI * call)(HANDLE, nt_io_status*, void*, ULONG, ULONG);
    if (!call)
        call = find<decltype(call)>(ntdll, "NtSetInformationFile");
    // form selects the information class, and information must hold size bytes laid out for that
    // class. io is not filled on the NT_MISSING path, so go by the returned status first.
    return call ? call(file, io, information, size, form) : NT_MISSING;
}

LONG WINAPI nt_query_object(HANDLE object, ULONG form, void* information, ULONG size, ULONG* returned)
{
    static LONG(WINAPI * call)(HANDLE, ULONG, void*, ULONG, ULONG*);
    if (!call)
        call = find<decltype(call)>(ntdll, "NtQueryObject");
    // Neither information nor returned is written when the function is missing.
    return call ? call(object, form, information, size, returned) : NT_MISSING;
}
