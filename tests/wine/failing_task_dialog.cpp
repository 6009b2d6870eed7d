// Linked into a test program to make every task dialog fail, as it does where
// the version 6 common controls are missing. The launcher's code calls
// TaskDialogIndirect through its import slot; this program fills that slot
// itself, so the linker never takes the real one from comctl32.
#include <windows.h>
#include <commctrl.h>

static HRESULT WINAPI failing_task_dialog(const TASKDIALOGCONFIG*, int* button, int*, BOOL*)
{
    if (button)
        *button = 0;
    return E_FAIL;
}

extern "C" {
void* __imp_TaskDialogIndirect = reinterpret_cast<void*>(&failing_task_dialog);
}
