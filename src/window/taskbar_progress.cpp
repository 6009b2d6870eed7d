#include "window/taskbar_progress.h"

#include <shobjidl.h>

#include "common/system_calls.h"

UINT g_taskbar_created;

// Own copy of the class id: libuuid's object that has it brings hundreds of
// other ids along, some 40 KB.
static const CLSID TASKBAR_LIST = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

static ITaskbarList3* list;
static bool com_started;  // CoUninitialize is owed
// What the button shows: a position, or nothing (-1). Kept without a button
// too, so a button that comes late shows the current state at once.
static int shown = -1;

void taskbar_watch()
{
    g_taskbar_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
    shown = -1;
}

void taskbar_button_created(HWND window)
{
    if (!list) {
        if (!com_started) {
            // S_FALSE (already started on this thread) also needs its CoUninitialize.
            if (FAILED(g_system_calls.co_initialize(nullptr, COINIT_APARTMENTTHREADED)))
                return;
            com_started = true;
        }
        ITaskbarList3* created = nullptr;
        if (FAILED(g_system_calls.co_create_instance(TASKBAR_LIST, nullptr, CLSCTX_INPROC_SERVER,
                                                     __uuidof(ITaskbarList3), reinterpret_cast<void**>(&created))) ||
            !created)
            return;
        if (FAILED(created->HrInit())) {
            created->Release();
            return;
        }
        list = created;
    }
    if (shown >= 0)
        list->SetProgressValue(window, static_cast<ULONGLONG>(shown), 100);
}

void taskbar_progress(HWND window, INT_PTR percent)
{
    shown = percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
    if (list)
        list->SetProgressValue(window, static_cast<ULONGLONG>(shown), 100);
}

void taskbar_clear(HWND window)
{
    shown = -1;
    if (list)
        list->SetProgressState(window, TBPF_NOPROGRESS);
}

void taskbar_release()
{
    if (list) {
        list->Release();
        list = nullptr;
    }
    if (com_started) {
        g_system_calls.co_uninitialize();
        com_started = false;
    }
    shown = -1;
}
