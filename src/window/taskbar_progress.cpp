#include "window/taskbar_progress.h"

#include <shobjidl.h>

#include "common/system_calls.h"

UINT g_taskbar_created;

// Own copy of the class id: libuuid's object that has it brings hundreds of
// other ids along, some 40 KB.
static const CLSID TASKBAR_LIST = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

// The window's button: main thread only.
static struct {
    ITaskbarList3* list;
    bool com_started;  // CoUninitialize is owed
    // What the button shows: a position, or nothing (-1). Kept without a
    // button too, so a button that comes late shows the current state at once.
    int shown = -1;
} g_taskbar;

void taskbar_watch()
{
    g_taskbar_created = RegisterWindowMessageW(L"TaskbarButtonCreated");
    g_taskbar.shown = -1;
}

void taskbar_button_created(HWND window)
{
    if (!g_taskbar.list) {
        if (!g_taskbar.com_started) {
            // S_FALSE (already started on this thread) also needs its CoUninitialize.
            if (FAILED(g_system_calls.co_initialize(nullptr, COINIT_APARTMENTTHREADED)))
                return;
            g_taskbar.com_started = true;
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
        g_taskbar.list = created;
    }
    if (g_taskbar.shown >= 0)
        g_taskbar.list->SetProgressValue(window, static_cast<ULONGLONG>(g_taskbar.shown), 100);
}

void taskbar_progress(HWND window, INT_PTR percent)
{
    g_taskbar.shown = percent < 0 ? 0 : percent > 100 ? 100 : static_cast<int>(percent);
    if (g_taskbar.list)
        g_taskbar.list->SetProgressValue(window, static_cast<ULONGLONG>(g_taskbar.shown), 100);
}

void taskbar_clear(HWND window)
{
    g_taskbar.shown = -1;
    if (g_taskbar.list)
        g_taskbar.list->SetProgressState(window, TBPF_NOPROGRESS);
}

void taskbar_release()
{
    if (g_taskbar.list) {
        g_taskbar.list->Release();
        g_taskbar.list = nullptr;
    }
    if (g_taskbar.com_started) {
        g_system_calls.co_uninitialize();
        g_taskbar.com_started = false;
    }
    g_taskbar.shown = -1;
}
