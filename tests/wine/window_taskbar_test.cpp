// In-process tests of the setup window's taskbar button: what it asks of COM
// and of the taskbar interface, in order, through the window's stages, and
// that the window behaves the same when none of it can be had.
#include <windows.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/messages.h"
#include "setup_window_fixture.h"
#include "support/replaced_call.h"
#include "window/setup_window.h"
#include "window/taskbar_progress.h"

namespace {

// Written out here, not taken from the code under test.
const CLSID TASKBAR_LIST_CLASS = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
// fake_create compares the requested ids with these two constants, so a request for any other
// class or interface adds words to its entry and no longer matches the expected trace.
const IID TASKBAR_LIST3 = {0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

// Every call of COM and of the interface, as text, in order.
std::vector<std::string> calls;
// Set at the start of each SetUp; record marks calls that arrive on any other thread.
DWORD main_thread;

// Nothing is asserted in here. A wrong thread or window only adds text to the entry, for example
// "value 30/100 (another window)", and the exact comparison of traces in the tests then fails. A
// null window means there is none to check.
void record(std::string call, HWND window = nullptr)
{
    if (GetCurrentThreadId() != main_thread)
        call += " (not on the main thread)";
    if (window && window != g_win)
        call += " (another window)";
    calls.push_back(call);
}

// One static object plays the interface for all tests, so what a test leaves in its fields has to
// be reset by SetUp or fake_create.
class recording_taskbar : public ITaskbarList3 {
public:
    HRESULT init_result = S_OK;
    // Unsigned, so one Release too many wraps to a huge number and a check for 0 fails as surely
    // as with one too few.
    ULONG references = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        record("QueryInterface");
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        record("AddRef");
        return ++references;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        record("Release");
        // Only counts: the object has static storage and must not delete itself at 0.
        return --references;
    }
    HRESULT STDMETHODCALLTYPE HrInit() override
    {
        record("HrInit");
        return init_result;
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done, ULONGLONG total) override
    {
        // Both numbers go into the entry, so the tests check the scale of 100 as well as the value
        // itself.
        record("value " + std::to_string(done) + "/" + std::to_string(total), window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) override
    {
        // Only the cleared state gets words of its own. Any other flag appears as its number, such
        // as "state 8" for TBPF_PAUSED, which none of the expected traces contains.
        record(flags == TBPF_NOPROGRESS ? "no progress" : "state " + std::to_string(flags), window);
        return S_OK;
    }
    // Nothing else is wanted of the button.
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return other("AddTab"); }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return other("DeleteTab"); }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return other("ActivateTab"); }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return other("SetActiveAlt"); }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return other("MarkFullscreenWindow"); }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return other("RegisterTab"); }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return other("UnregisterTab"); }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return other("SetTabOrder"); }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return other("SetTabActive"); }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override
    {
        return other("ThumbBarAddButtons");
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override
    {
        return other("ThumbBarUpdateButtons");
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override
    {
        return other("ThumbBarSetImageList");
    }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return other("SetOverlayIcon"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return other("SetThumbnailTooltip"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return other("SetThumbnailClip"); }

private:
    // A call that lands here leaves an entry with the method's name, which no expected trace
    // contains, so a test comparing the trace afterwards fails.
    HRESULT other(const char* name)
    {
        record(name);
        return E_NOTIMPL;
    }
};

// How the fake COM answers.
struct com_answers {
    // The defaults describe a COM in which everything works. failure_cases fills these fields by
    // position, so their order matters.
    HRESULT initialize = S_OK;
    HRESULT create = S_OK;
    // Separate from the result of creation, so that a success code with a null pointer can be
    // played too.
    bool gives_object = true;
    HRESULT init = S_OK;  // HrInit
};
com_answers answers;
recording_taskbar taskbar;

HRESULT WINAPI fake_initialize(LPVOID reserved, DWORD model)
{
    // The plain name stands for a null reserved pointer and exactly COINIT_APARTMENTTHREADED; even
    // an extra flag combined with that model adds the suffix.
    record(std::string("CoInitializeEx") + (reserved ? " reserved" : "") +
           (model == COINIT_APARTMENTTHREADED ? "" : " not single-threaded"));
    return answers.initialize;
}

HRESULT WINAPI fake_create(REFCLSID what, LPUNKNOWN outer, DWORD context, REFIID interface_id, LPVOID* out)
{
    record(std::string("CoCreateInstance") + (IsEqualCLSID(what, TASKBAR_LIST_CLASS) ? "" : " other class") +
           (outer ? " aggregated" : "") + (context == CLSCTX_INPROC_SERVER ? "" : " other context") +
           (IsEqualIID(interface_id, TASKBAR_LIST3) ? "" : " other interface"));
    *out = nullptr;
    // The caller receives its one reference here without a call of AddRef, which is why OPENED has
    // no such entry. The answer for HrInit is copied into the object at the same moment, so
    // answers must be set before the button is created.
    if (SUCCEEDED(answers.create) && answers.gives_object) {
        taskbar.references = 1;
        taskbar.init_result = answers.init;
        *out = static_cast<ITaskbarList3*>(&taskbar);
    }
    return answers.create;
}

void WINAPI fake_uninitialize() { record("CoUninitialize"); }

using trace = std::vector<std::string>;

class TaskbarButton : public SetupWindowTest {
protected:
    void SetUp() override
    {
        // The thread, the empty list, the default answers and the fakes are all in place before
        // the base SetUp runs, so anything it does already meets them.
        main_thread = GetCurrentThreadId();
        calls.clear();
        answers = com_answers{};
        taskbar.references = 0;
        replace_call(g_system_calls.co_initialize, fake_initialize);
        replace_call(g_system_calls.co_create_instance, fake_create);
        replace_call(g_system_calls.co_uninitialize, fake_uninitialize);
        SetupWindowTest::SetUp();
    }
    void TearDown() override
    {
        SetupWindowTest::TearDown();  // puts the standard calls back
    }

    // A message number of 0 is WM_NULL, not a taskbar message, so it counts as a failure and is
    // not delivered.
    bool button_created() { return g_taskbar_created != 0 && deliver(g_taskbar_created); }
    bool progress(int value)
    {
        return deliver_progress(value);
    }
    // The setup ends with 0; the removal runs; the window becomes ready.
    void finish()
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
        // as failed but goes on.
        ASSERT_TRUE(deliver(WM_SETUP_EXITED, 0, 0));
        EXPECT_EQ(view(), removing_view());
        // The removal is still under way when the exit message has been handled, so messages are
        // pumped until g_ready is set.
        ASSERT_TRUE(pump_until([] { return g_ready; }, 10000));
        EXPECT_EQ(view(), ready_view());
    }
    void close_setup()
    {
        ASSERT_TRUE(deliver_command(ID_CLOSE));
        ASSERT_FALSE(IsWindow(g_win));
        pump();
        EXPECT_TRUE(quit_posted());
    }
};

// A working COM is asked for these three, in this order, when the button is first created.
const trace OPENED = {"CoInitializeEx", "CoCreateInstance", "HrInit"};
// The interface has to be released before COM is ended for the thread; comparing the whole list
// enforces that order.
const trace CLOSED = {"Release", "CoUninitialize"};

trace joined(std::initializer_list<trace> parts)
{
    trace all;
    for (const trace& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(TaskbarButton, FirstBuildFollowsTheBarThenTheRemovalThenClears)
{
    ASSERT_TRUE(button_created());
    EXPECT_EQ(calls, OPENED) << "asked for as soon as the button exists";
    start_running();
    // Values below 0 are expected as 0 and those above 100 as 100, on the button and in the window
    // alike. The smallest int is among them, written as a subtraction because 2147483648 does not
    // fit an int.
    struct shown {
        int sent;
        int on_button;
    } const values[] = {{-5, 0}, {12, 12}, {150, 100}, {100, 100}, {-2147483647 - 1, 0}, {73, 73}};
    for (const shown& v : values) {
        // Cleared for each value, so the comparison also proves that one message causes exactly
        // one call.
        calls.clear();
        ASSERT_TRUE(progress(v.sent));
        EXPECT_EQ(calls, trace{"value " + std::to_string(v.on_button) + "/100"}) << v.sent;
        EXPECT_EQ(view(), running_view(L"Starting", v.on_button)) << "the window's own bar as before";
    }
    // The last value sent was 73, so the 100 in the next trace can only come from finish.
    calls.clear();
    finish();
    EXPECT_EQ(calls, (trace{"value 100/100", "no progress"})) << "full while removing, cleared when ready";
    calls.clear();
    close_setup();
    // Progress was cleared when the window became ready, and closing does not clear it a second
    // time.
    EXPECT_EQ(calls, CLOSED);
}

// A setup that does not finish: the window goes, and its button with it.
struct unfinished_case {
    const char* name;
    bool stop;        // the player confirms the stop first
    WPARAM exit_code;
};
// The case names become the last part of the test names, as in
// "LastValueStaysUntilTheWindowGoes/stopped".
const unfinished_case unfinished_cases[] = {
    {"stopped", true, 1},
    {"failed", false, 3},
};

class TaskbarButtonUnfinished : public TaskbarButton, public testing::WithParamInterface<unfinished_case> {};

TEST_P(TaskbarButtonUnfinished, LastValueStaysUntilTheWindowGoes)
{
    const unfinished_case& c = GetParam();
    ASSERT_TRUE(button_created());
    start_running();
    ASSERT_TRUE(progress(30));
    if (c.stop) {
        seen_notice seen = cancel_and_answer(IDYES);
        ASSERT_NE(seen.dialog, nullptr);
        EXPECT_TRUE(g_cancelled);
        // The list has not been cleared since SetUp, so this covers everything from the creation
        // of the button to the answered question.
        EXPECT_EQ(calls, joined({OPENED, {"value 30/100"}})) << "the question changes nothing on the button";
    }
    calls.clear();
    ASSERT_TRUE(deliver(WM_SETUP_EXITED, c.exit_code, 0));
    // Unlike the exit with 0 in finish, these exits close the window at once, with no removal or
    // ready stage in between.
    EXPECT_FALSE(IsWindow(g_win));
    EXPECT_EQ(calls, CLOSED) << "no state change for a button that is going away";
    pump();
    EXPECT_TRUE(quit_posted());
}

INSTANTIATE_TEST_SUITE_P(Ends, TaskbarButtonUnfinished, testing::ValuesIn(unfinished_cases),
                         [](const testing::TestParamInfo<unfinished_case>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TaskbarButton, NothingIsAskedBeforeTheButtonExists)
{
    start_running();
    ASSERT_TRUE(progress(20));
    ASSERT_TRUE(progress(45));
    EXPECT_TRUE(calls.empty()) << "COM not even started";
    // A button that comes late shows the bar's position at once.
    ASSERT_TRUE(button_created());
    // Only the latest position, 45, is sent; the earlier 20 is not replayed.
    EXPECT_EQ(calls, joined({OPENED, {"value 45/100"}}));
    EXPECT_EQ(view(), running_view(L"Starting", 45));
}

TEST_F(TaskbarButton, ButtonOfAReadyWindowShowsNothing)
{
    start_running();
    ASSERT_TRUE(progress(60));
    finish();
    // Without a button, neither the full bar of the removal nor the clearing at its end reaches
    // COM.
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(button_created());
    // The interface is still opened, but no value is sent, nor a "no progress", since a new button
    // shows none anyway.
    EXPECT_EQ(calls, OPENED);
    calls.clear();
    close_setup();
    EXPECT_EQ(calls, CLOSED);
}

TEST_F(TaskbarButton, NewButtonAfterAShellRestartGetsTheProgressAgain)
{
    ASSERT_TRUE(button_created());
    start_running();
    ASSERT_TRUE(progress(55));
    calls.clear();
    ASSERT_TRUE(button_created());
    // The message arrives a second time for the same window. OPENED must not appear again, only
    // the current value for the new button.
    EXPECT_EQ(calls, trace{"value 55/100"}) << "the same interface, asked for once";
}

TEST_F(TaskbarButton, EachWindowHasItsOwnInterface)
{
    ASSERT_TRUE(button_created());
    ASSERT_TRUE(deliver(WM_CLOSE));  // starting: the window closes
    ASSERT_FALSE(IsWindow(g_win));
    pump();
    EXPECT_EQ(calls, joined({OPENED, CLOSED}));
    // The next attempt's window starts with nothing shown.
    calls.clear();
    open_window();
    start_running();
    ASSERT_TRUE(progress(10));
    // The first window's interface is not carried over: progress in the second window asks nothing
    // until its own button is created.
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(button_created());
    EXPECT_EQ(calls, joined({OPENED, {"value 10/100"}}));
}

// When the taskbar cannot be had, the window is what it is without it.
struct failure_case {
    const char* name;
    com_answers answers;
    trace on_button_created;
    trace on_close;
};
// CoUninitialize is due only after a successful CoInitializeEx. RPC_E_CHANGED_MODE is a failure,
// so nothing follows at closing, while S_FALSE is a success and needs its counterpart. When HrInit
// fails, the interface is released at once, which leaves only CoUninitialize for the end.
const failure_case failure_cases[] = {
    {"com_in_another_model", {RPC_E_CHANGED_MODE, S_OK, true, S_OK}, {"CoInitializeEx"}, {}},
    {"no_taskbar_class", {S_OK, REGDB_E_CLASSNOTREG, true, S_OK}, {"CoInitializeEx", "CoCreateInstance"},
     {"CoUninitialize"}},
    {"success_without_object", {S_FALSE, S_OK, false, S_OK}, {"CoInitializeEx", "CoCreateInstance"},
     {"CoUninitialize"}},
    {"taskbar_refuses_to_start", {S_OK, S_OK, true, E_FAIL}, {"CoInitializeEx", "CoCreateInstance", "HrInit", "Release"},
     {"CoUninitialize"}},
};

class TaskbarButtonMissing : public TaskbarButton, public testing::WithParamInterface<failure_case> {};

TEST_P(TaskbarButtonMissing, WindowBehavesAsWithoutIt)
{
    const failure_case& c = GetParam();
    // SetUp has put the defaults back, so the case's answers go in here, before the button's
    // message makes the window use COM.
    answers = c.answers;
    ASSERT_TRUE(button_created());
    EXPECT_EQ(calls, c.on_button_created);
    calls.clear();
    start_running();
    for (int value : {-5, 40, 150}) {
        ASSERT_TRUE(progress(value));
        EXPECT_EQ(view(), running_view(L"Starting", value < 0 ? 0 : value > 100 ? 100 : value));
    }
    finish();
    EXPECT_EQ(GetFocus(), g_setup_window.launch);
    EXPECT_EQ(SendMessageW(g_win, DM_GETDEFID, 0, 0), MAKELRESULT(ID_LAUNCH, DC_HASDEFID));
    // This also shows that a failed start is not tried again by later progress, by the removal or
    // when the window becomes ready.
    EXPECT_TRUE(calls.empty()) << "nothing shown on no button";
    close_setup();
    EXPECT_EQ(calls, c.on_close) << "COM ended as often as it was started";
    // Either no reference was ever given out, or the one given before the failed HrInit has been
    // released.
    EXPECT_EQ(taskbar.references, 0u);
}

INSTANTIATE_TEST_SUITE_P(Failures, TaskbarButtonMissing, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<failure_case>& info) {
                             return std::string(info.param.name);
                         });

// The system's own COM and taskbar: asked for, and the window unchanged.
HRESULT created_result;
// Only compared with null, never used as an object: the window owns the reference and may have
// released it by then.
void* created_object;
HRESULT(WINAPI* real_create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);

HRESULT WINAPI recording_create(REFCLSID what, LPUNKNOWN outer, DWORD context, REFIID interface_id, LPVOID* out)
{
    created_result = real_create(what, outer, context, interface_id, out);
    created_object = *out;
    return created_result;
}

using SystemTaskbar = SetupWindowTest;

// Runs on the base fixture, without the three fakes that TaskbarButton installs.
TEST_F(SystemTaskbar, InterfaceIsCreatedAndTheWindowIsUnchanged)
{
    // Must be set before the replacement goes in, because recording_create calls through this
    // pointer.
    real_create = standard_call_of(g_system_calls.co_create_instance);
    // Starts as a failure, so the S_OK expected below can only come from a call that went through
    // recording_create.
    created_result = E_UNEXPECTED;
    created_object = nullptr;
    replaced_call recording(g_system_calls.co_create_instance, recording_create);
    ASSERT_NE(g_taskbar_created, 0u);
    ASSERT_TRUE(deliver(g_taskbar_created));
    EXPECT_EQ(created_result, S_OK);
    EXPECT_NE(created_object, nullptr);

    start_running();
    for (int value : {-5, 40, 150}) {
        ASSERT_TRUE(deliver_progress(value));
        EXPECT_EQ(view(), running_view(L"Starting", value < 0 ? 0 : value > 100 ? 100 : value));
    }
    reach_ready();
    EXPECT_EQ(view(), ready_view());
    ASSERT_TRUE(deliver_command(ID_CLOSE));
    EXPECT_FALSE(IsWindow(g_win));
}

}  // namespace
