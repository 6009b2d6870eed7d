#include "package/removal_target.h"

#include <cwchar>

size_t removing_target(const wchar_t* root, const wchar_t* name, wchar_t* to, size_t units)
{
    if (units)
        to[0] = L'\0';
    if (wcsncmp(root, L"\\\\?\\", 4) != 0)
        return 0;
    const wchar_t* rest = root + 4;  // C:\..., UNC\server\share\..., Volume{...}\...
    size_t rest_length = wcslen(rest);
    if (rest_length && rest[rest_length - 1] == L'\\')
        --rest_length;  // a drive's or a share's root ends in one
    if (!rest_length)
        return 0;
    size_t name_length = wcslen(name);
    size_t length = 4 + rest_length + 1 + name_length;
    if (length >= units)
        return 0;
    wmemcpy(to, L"\\??\\", 4);
    wmemcpy(to + 4, rest, rest_length);
    to[4 + rest_length] = L'\\';
    wmemcpy(to + 4 + rest_length + 1, name, name_length);
    to[length] = L'\0';
    return length;
}
