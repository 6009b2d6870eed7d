// The system DPI of the test prefix (LogPixels), for the processes started
// while it is set. Programs that use it run alone: every process sees it.
#pragma once

#include <windows.h>

inline const wchar_t DESKTOP_KEY[] = L"Control Panel\\Desktop";

// Sets LogPixels for the processes started from now on; puts back what was
// there (or removes the value) when it goes.
class system_dpi {
public:
    explicit system_dpi(DWORD dpi)
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, DESKTOP_KEY, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key_, nullptr);
        DWORD size = sizeof previous_;
        had_value_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&previous_),
                                      &size) == ERROR_SUCCESS;
        set(dpi);
    }
    ~system_dpi()
    {
        if (had_value_)
            set(previous_);
        else
            RegDeleteValueW(key_, L"LogPixels");
        RegCloseKey(key_);
    }
    system_dpi(const system_dpi&) = delete;
    system_dpi& operator=(const system_dpi&) = delete;

private:
    void set(DWORD dpi)
    {
        RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
    }
    HKEY key_ = nullptr;
    DWORD previous_ = 96;
    bool had_value_ = false;
};
