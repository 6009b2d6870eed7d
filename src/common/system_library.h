// The common controls, the common dialogs, COM, advapi32 and ntdll, loaded
// from the system folder the first time one of their functions is called: a
// game launch never loads them, and no linker's import slots are written at
// run time. Each function answers as its own failure (the result a caller
// already handles) when its library or the function cannot be had. Main
// thread only, but for ntdll's (below).
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>

// comctl32: the version 6 one of the manifest's activation context.
HRESULT WINAPI task_dialog_indirect(const TASKDIALOGCONFIG* config, int* button, int* radio_button, BOOL* checked);
BOOL WINAPI init_common_controls_ex(const INITCOMMONCONTROLSEX* classes);
// comdlg32
BOOL WINAPI get_open_file_name(OPENFILENAMEW* chooser);
// ole32
HRESULT WINAPI co_initialize_ex(LPVOID reserved, DWORD model);
HRESULT WINAPI co_create_instance(REFCLSID what, LPUNKNOWN outer, DWORD context, REFIID interface_id, LPVOID* out);
void WINAPI co_uninitialize();
// advapi32: the setup output pipe's security and name, and the access list of
// the package's lock. Texts and descriptors made here are the caller's to
// LocalFree.
BOOL WINAPI open_process_token(HANDLE process, DWORD access, HANDLE* token);
BOOL WINAPI get_token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID out, DWORD size, DWORD* needed);
BOOL WINAPI convert_sid_to_string(PSID sid, LPWSTR* text);
BOOL WINAPI convert_string_to_security_descriptor(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
                                                  PULONG size);
BOOLEAN WINAPI gen_random(PVOID buffer, ULONG size);  // RtlGenRandom
// ntdll: the setup folder's removal, which opens each entry relative to its
// folder's handle. NTSTATUS values; STATUS_PROCEDURE_NOT_FOUND when missing.
// Also on the cleanup thread: a removal runs under the package's guard
// (package.cpp), so one thread at a time makes these calls.
struct nt_io_status {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
struct nt_text {  // UNICODE_STRING
    USHORT length;  // bytes
    USHORT maximum_length;
    wchar_t* buffer;
};
struct nt_object_attributes {  // OBJECT_ATTRIBUTES
    ULONG length;
    HANDLE root_directory;
    nt_text* object_name;
    ULONG attributes;
    void* security_descriptor;
    void* security_quality_of_service;
};
LONG WINAPI nt_open_file(HANDLE* file, ACCESS_MASK access, nt_object_attributes* attributes, nt_io_status* io,
                         ULONG share, ULONG options);
LONG WINAPI nt_set_information_file(HANDLE file, nt_io_status* io, void* information, ULONG size, ULONG form);
LONG WINAPI nt_query_object(HANDLE object, ULONG form, void* information, ULONG size, ULONG* returned);
