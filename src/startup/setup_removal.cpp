#include "startup/setup_removal.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "common/install_layout.h"

// A double-terminated list holding g_setup: two units longer than a layout
// path, so the list ends with two NULs even when the path fills its buffer.
constexpr int REMOVAL_LIST_UNITS = PATH_UNITS + 2;
static wchar_t from[REMOVAL_LIST_UNITS];

void delete_setup()
{
    wmemset(from, L'\0', REMOVAL_LIST_UNITS);
    wcsncpy(from, g_setup, PATH_UNITS);
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from;
    // No Recycle Bin, no questions, no error dialogs.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&operation);
}
