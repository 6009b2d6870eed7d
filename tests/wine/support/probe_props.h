// What the window probe tells a test of its own view, as window properties
// of the setup window it opened (readable from another process).
#pragma once

// GetDpiForSystem in the probe.
inline const wchar_t PROBE_SYSTEM_DPI[] = L"kz.probe.system_dpi";
// GetDpiForWindow of its window, asked in the probe: Wine 8 answers the same
// question from another process with that process's own DPI.
inline const wchar_t PROBE_WINDOW_DPI[] = L"kz.probe.window_dpi";
// The DPI of the monitor the probe's window is on (GetDpiForMonitor, effective).
inline const wchar_t PROBE_MONITOR_DPI[] = L"kz.probe.monitor_dpi";
