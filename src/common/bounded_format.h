#pragma once

#include <cstddef>

// Formats into buf, which holds count units. A longer result is cut to
// count - 1 units and terminated, silently.
void format_text(wchar_t* buf, size_t count, const wchar_t* format, ...);
