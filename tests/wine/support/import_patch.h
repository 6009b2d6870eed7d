// Replaces, for a while, a system call that this test program imports, in
// its own import table: the launcher's code linked into it then calls the
// replacement, with no hook in the product. The original stays reachable.
#pragma once

#include <windows.h>

class import_patch {
public:
    // library: the imported library's name as the program names it (any
    // letter case); function: the call. patched() is false when the
    // program does not import it.
    import_patch(const char* library, const char* function, void* replacement);
    ~import_patch();
    import_patch(const import_patch&) = delete;
    import_patch& operator=(const import_patch&) = delete;

    bool patched() const { return slot_ != nullptr; }
    void* original() const { return original_; }

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};
