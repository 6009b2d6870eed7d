// Linked into every test program (an object of its own, so that nothing has
// to call it): after each test, its line of margins (support/margins.h) is
// appended to the file KZ_MARGINS_FILE names, when run_test.sh names one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/margins.h"

namespace {

std::string program_name()
{
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

class margins_listener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        take_wait_margins();  // what the program noted before this test is not its own
        started_ = GetTickCount();
    }
    void OnTestEnd(const testing::TestInfo& test) override
    {
        std::string line = margins_line(program_name(), std::string(test.test_suite_name()) + "." + test.name(),
                                        GetTickCount() - started_, take_wait_margins());
        const wchar_t* file = _wgetenv(L"KZ_MARGINS_FILE");
        if (!file || !*file)
            return;
        if (FILE* out = _wfopen(file, L"ab")) {
            fputs(line.c_str(), out);
            fclose(out);
        }
    }
    DWORD started_ = 0;
};

const bool g_listening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new margins_listener);
    return true;
}();

}  // namespace
