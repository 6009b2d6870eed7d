// Linked into a test program to make every task dialog fail, as it does where
// the version 6 common controls are missing.
#include <gtest/gtest.h>

#include "support/replaced_call.h"

namespace {

HRESULT WINAPI failing_task_dialog(const TASKDIALOGCONFIG*, int* button, int*, BOOL*)
{
    if (button)
        *button = 0;
    return E_FAIL;
}

// Set once the tests run: the table is filled before main, in an order no
// other file's start-up can rely on.
class failing_task_dialogs : public testing::Environment {
    void SetUp() override { replace_call(g_system_calls.task_dialog, failing_task_dialog); }
};

testing::Environment* const installed = testing::AddGlobalTestEnvironment(new failing_task_dialogs);

}  // namespace
