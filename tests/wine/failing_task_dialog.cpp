// Linked into a test program to make every task dialog fail, as it does where
// the version 6 common controls are missing.
#include "startup/notice.h"

static HRESULT WINAPI failing_task_dialog(const TASKDIALOGCONFIG*, int* button, int*, BOOL*)
{
    if (button)
        *button = 0;
    return E_FAIL;
}

// Before main runs: g_task_dialog holds the system's call from the start
// (a constant), so this always comes after it.
static const bool installed = (g_task_dialog = failing_task_dialog, true);
