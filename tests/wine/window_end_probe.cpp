// Wine's loop without the launcher: a window of six controls (the setup
// window's classes) is destroyed, round after round, while an onlooker looks
// at its controls. Wine 10's server walks a child's siblings for ever when it
// is asked for them (GetDlgItem, FindWindowEx from a child) between
// DestroyWindow's unlinking of that child and its freeing; EnumChildWindows
// asks from the parent and is the control. A spin stalls the whole session,
// this program included, so it cannot report one itself: own_server.sh tells
// it by the server's CPU time, from a round that never prints its line.
//
//   window_end_probe getdlgitem|findwindowex|findtoplevel|enumchild process|thread [taskdialog]
//   (rounds from KZ_ROUNDS, 20 by default; "round N done" after each; no
//   round begun KZ_SECONDS after the first, when given: "time is up after
//   round N" then)
//   taskdialog: the window is a task dialog that comctl32 ends and destroys
//   (the launcher's notices), pressed once the onlooker has looked at it.
//   window_end_probe --onlooker LOOK CLASS EVENT PID [list]
//   the onlooker alone (the probe's, and the launcher tests'): looks at the
//   window of that class with LOOK (or "both": GetDlgItem and FindWindowEx
//   from the first child, in turn), sets the named event after each look,
//   until process PID ends; with "list", a thread lists and opens every
//   process every 150 ms meanwhile, as a task manager does. Three more
//   LOOKs look at more than one window (CLASS as for the others):
//   "every": every top-level window of PID and of the processes it started
//   (EnumWindows), each with GetDlgItem on a few ids and FindWindowEx from
//   its first child, the event set after each sweep that met one;
//   "walk": the top-level windows walked one after the other with
//   FindWindowEx(NULL, previous), the event set after each walk that met a
//   window of CLASS; "keep": the window of CLASS kept from its first look and
//   asked for the top-level windows after it (FindWindowEx(NULL, it)) until
//   it is no window.
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

const wchar_t PROBE_CLASS[] = L"KZWindowEndProbe";
// An onlooker left on its own (its probe killed with the server) ends by then.
constexpr DWORD ONLOOKER_LIFETIME_MS = 600000;
constexpr DWORD LIST_INTERVAL_MS = 150;
// Bound on the wait for the onlooker's first look at a round's window.
constexpr DWORD LOOK_WAIT_MS = 5000;

enum class look_way { dlg_item, find_from_child, enum_children, both, find_from_window, every, walk, keep };

bool parse_look(const wchar_t* text, look_way* way)
{
    if (wcscmp(text, L"getdlgitem") == 0)
        *way = look_way::dlg_item;
    else if (wcscmp(text, L"findwindowex") == 0)
        *way = look_way::find_from_child;
    else if (wcscmp(text, L"enumchild") == 0)
        *way = look_way::enum_children;
    else if (wcscmp(text, L"both") == 0)
        *way = look_way::both;
    else if (wcscmp(text, L"findtoplevel") == 0)
        *way = look_way::find_from_window;
    else if (wcscmp(text, L"every") == 0)
        *way = look_way::every;
    else if (wcscmp(text, L"walk") == 0)
        *way = look_way::walk;
    else if (wcscmp(text, L"keep") == 0)
        *way = look_way::keep;
    else
        return false;
    return true;
}

BOOL CALLBACK count_child(HWND, LPARAM count)
{
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// One look at the window's controls, as an accessibility tool or a test
// driver would take it.
void look_at(HWND window, look_way way)
{
    switch (way) {
    case look_way::dlg_item:
        GetDlgItem(window, 102);
        break;
    case look_way::find_from_child:
        FindWindowExW(window, GetWindow(window, GW_CHILD), L"Button", nullptr);
        break;
    case look_way::enum_children: {
        int count = 0;
        EnumChildWindows(window, count_child, reinterpret_cast<LPARAM>(&count));
        break;
    }
    case look_way::both:
        look_at(window, look_way::dlg_item);
        look_at(window, look_way::find_from_child);
        break;
    case look_way::find_from_window:
        // The top-level windows after this one: a walk from a child of the desktop.
        FindWindowExW(nullptr, window, nullptr, nullptr);
        break;
    case look_way::every:
    case look_way::walk:
    case look_way::keep:
        break;  // many windows: onlook_many
    }
}

// Whether a process is the one watched or one it started; the answers kept,
// since a sweep meets the same few processes again and again.
class watched_processes {
public:
    explicit watched_processes(DWORD target) : target_(target) {}
    bool contains(DWORD process)
    {
        if (process == target_)
            return true;
        if (process == GetCurrentProcessId())
            return false;
        for (size_t i = 0; i < count_; ++i)
            if (known_[i].process == process)
                return known_[i].watched;
        bool watched = false;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry = {};
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
                if (entry.th32ProcessID == process)
                    watched = entry.th32ParentProcessID == target_;
            CloseHandle(snapshot);
        }
        known_[count_ % KNOWN].process = process;
        known_[count_ % KNOWN].watched = watched;
        if (count_ < KNOWN)
            ++count_;
        return watched;
    }

private:
    static constexpr size_t KNOWN = 256;
    struct answer {
        DWORD process;
        bool watched;
    } known_[KNOWN] = {};
    size_t count_ = 0;
    DWORD target_;
};

struct sweep {
    watched_processes* watched;
    int met;
};

// What a screen reader does with each top-level window: its usual controls by
// id, and the controls after the first.
BOOL CALLBACK look_at_top_level(HWND window, LPARAM parameter)
{
    auto* s = reinterpret_cast<sweep*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (!s->watched->contains(process))
        return TRUE;
    for (int id : {IDOK, IDCANCEL, IDYES, IDNO, 100, 101, 102})
        GetDlgItem(window, id);
    FindWindowExW(window, GetWindow(window, GW_CHILD), nullptr, nullptr);
    ++s->met;
    return TRUE;
}

// The looks at more than one window, as fast as they go, until stop is
// signalled or the lifetime is over.
void onlook_many(look_way way, const wchar_t* class_name, DWORD target, HANDLE looking, HANDLE stop)
{
    watched_processes watched(target);
    HWND kept = nullptr;
    DWORD start = GetTickCount();
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT && GetTickCount() - start < ONLOOKER_LIFETIME_MS) {
        bool met = false;
        if (way == look_way::every) {
            sweep s = {&watched, 0};
            EnumWindows(look_at_top_level, reinterpret_cast<LPARAM>(&s));
            met = s.met > 0;
        } else if (way == look_way::walk) {
            wchar_t name[64];
            HWND window = nullptr;
            // Bounded: a walk that meets a window twice would not end.
            for (int i = 0; i < 4096 && (window = FindWindowExW(nullptr, window, nullptr, nullptr)); ++i)
                if (GetClassNameW(window, name, 64) && wcscmp(name, class_name) == 0)
                    met = true;
        } else {
            if (!kept)
                kept = FindWindowW(class_name, nullptr);
            if (kept) {
                FindWindowExW(nullptr, kept, nullptr, nullptr);
                met = true;
                if (!IsWindow(kept))
                    kept = nullptr;
            }
        }
        if (met)
            SetEvent(looking);
        else
            Sleep(1);
    }
}

// Looks at the window of that class, as fast as it can, until stop is
// signalled or its lifetime is over; signals looking after each look.
void onlook(look_way way, const wchar_t* class_name, HANDLE looking, HANDLE stop)
{
    DWORD start = GetTickCount();
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT && GetTickCount() - start < ONLOOKER_LIFETIME_MS) {
        HWND window = FindWindowW(class_name, nullptr);
        if (!window) {
            Sleep(1);
            continue;
        }
        look_at(window, way);
        SetEvent(looking);
    }
}

struct onlooker_thread_args {
    look_way way;
    const wchar_t* class_name;
    HANDLE looking, stop;
};

DWORD WINAPI onlooker_thread(LPVOID parameter)
{
    auto* args = static_cast<onlooker_thread_args*>(parameter);
    onlook(args->way, args->class_name, args->looking, args->stop);
    return 0;
}

struct dialog_round {
    HANDLE looking;
    DWORD shown;
    bool looked;
};

// Presses OK once the onlooker has looked at the dialog (or after the bound).
HRESULT CALLBACK press_when_looked(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data)
{
    auto* round = reinterpret_cast<dialog_round*>(data);
    if (notification == TDN_CREATED) {
        ResetEvent(round->looking);
        round->shown = GetTickCount();
    } else if (notification == TDN_TIMER) {
        round->looked = WaitForSingleObject(round->looking, 0) == WAIT_OBJECT_0;
        if (round->looked || GetTickCount() - round->shown > LOOK_WAIT_MS)
            PostMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
    }
    return S_OK;
}

// One task dialog, ended by comctl32 once looked at; false when it never was.
bool show_task_dialog(HANDLE looking)
{
    dialog_round round = {looking, 0, false};
    TASKDIALOGCONFIG config = {};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_CALLBACK_TIMER;
    config.pszWindowTitle = L"probe";
    config.pszMainInstruction = L"probe";
    config.pszContent = L"A notice";
    config.dwCommonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON;
    config.pfCallback = press_when_looked;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&round);
    int button = 0;
    return SUCCEEDED(TaskDialogIndirect(&config, &button, nullptr, nullptr)) && round.looked;
}

// Every process listed and opened, the handles held to the next listing.
DWORD WINAPI list_processes(LPVOID stop)
{
    HANDLE held[1024];
    size_t count = 0;
    DWORD start = GetTickCount();
    do {
        for (size_t i = 0; i < count; ++i)
            CloseHandle(held[i]);
        count = 0;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE)
            continue;
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more && count < 1024;
             more = Process32NextW(snapshot, &entry))
            if (HANDLE process =
                    OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID))
                held[count++] = process;
        CloseHandle(snapshot);
    } while (WaitForSingleObject(stop, LIST_INTERVAL_MS) == WAIT_TIMEOUT &&
             GetTickCount() - start < ONLOOKER_LIFETIME_MS);
    for (size_t i = 0; i < count; ++i)
        CloseHandle(held[i]);
    return 0;
}

HWND open_window(HINSTANCE instance)
{
    HWND window = CreateWindowExW(0, PROBE_CLASS, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, nullptr, nullptr,
                                  instance, nullptr);
    if (!window)
        return nullptr;
    struct {
        const wchar_t* class_name;
        int id;
    } const controls[] = {{L"STATIC", 0}, {L"STATIC", 0}, {PROGRESS_CLASSW, 0},
                          {L"BUTTON", 100}, {L"BUTTON", 101}, {L"BUTTON", 102}};
    int y = 0;
    for (const auto& c : controls) {
        CreateWindowExW(0, c.class_name, L"x", WS_CHILD | WS_VISIBLE, 0, y, 100, 20, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        y += 22;
    }
    ShowWindow(window, SW_SHOW);
    return window;
}

// Waits for the onlooker's next look, delivering the window's messages meanwhile.
bool wait_for_look(HANDLE looking)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD waited = GetTickCount() - start;
        if (waited >= LOOK_WAIT_MS)
            return false;
        DWORD got = MsgWaitForMultipleObjects(1, &looking, FALSE, LOOK_WAIT_MS - waited, QS_ALLINPUT);
        if (got == WAIT_OBJECT_0)
            return true;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
}

int run_onlooker(int argc, wchar_t** argv)
{
    look_way way;
    if (!parse_look(argv[2], &way) || (argc == 7 && wcscmp(argv[6], L"list") != 0))
        return 2;
    HANDLE looking = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[4]);
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(wcstoul(argv[5], nullptr, 10)));
    if (!looking || !parent)
        return 2;
    HANDLE lister = argc == 7 ? CreateThread(nullptr, 0, list_processes, parent, 0, nullptr) : nullptr;
    if (way == look_way::every || way == look_way::walk || way == look_way::keep)
        onlook_many(way, argv[3], static_cast<DWORD>(wcstoul(argv[5], nullptr, 10)), looking, parent);
    else
        onlook(way, argv[3], looking, parent);
    if (lister) {
        WaitForSingleObject(lister, 5000);
        CloseHandle(lister);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    if ((argc == 6 || argc == 7) && wcscmp(argv[1], L"--onlooker") == 0)
        return run_onlooker(argc, argv);
    look_way way;
    // The looks at many windows are the launcher tests' alone.
    if ((argc != 3 && argc != 4) || !parse_look(argv[1], &way) || way == look_way::every ||
        way == look_way::walk || way == look_way::keep ||
        (wcscmp(argv[2], L"process") != 0 && wcscmp(argv[2], L"thread") != 0) ||
        (argc == 4 && wcscmp(argv[3], L"taskdialog") != 0)) {
        fprintf(stderr, "usage: window_end_probe getdlgitem|findwindowex|findtoplevel|enumchild process|thread "
                        "[taskdialog]\n");
        return 2;
    }
    bool from_thread = wcscmp(argv[2], L"thread") == 0;
    bool task_dialog = argc == 4;
    const wchar_t* class_name = task_dialog ? L"#32770" : PROBE_CLASS;
    const char* given = getenv("KZ_ROUNDS");
    int rounds = given ? atoi(given) : 20;
    const char* seconds = getenv("KZ_SECONDS");
    DWORD until_ms = seconds ? static_cast<DWORD>(atoi(seconds)) * 1000 : 0;

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = PROBE_CLASS;
    INITCOMMONCONTROLSEX common = {sizeof common, ICC_PROGRESS_CLASS};
    if (!RegisterClassW(&wc) || !InitCommonControlsEx(&common))
        return 1;

    std::wstring event_name = L"kz-window-end-probe-" + std::to_wstring(GetCurrentProcessId());
    HANDLE looking = CreateEventW(nullptr, FALSE, FALSE, event_name.c_str());
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    onlooker_thread_args args = {way, class_name, looking, stop};
    HANDLE thread = nullptr;
    PROCESS_INFORMATION onlooker = {};
    if (from_thread) {
        thread = CreateThread(nullptr, 0, onlooker_thread, &args, 0, nullptr);
    } else {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --onlooker " + argv[1] + L" " + class_name + L" " +
                               event_name + L" " + std::to_wstring(GetCurrentProcessId());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        if (CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &onlooker))
            CloseHandle(onlooker.hThread);
    }
    if (!thread && !onlooker.hProcess)
        return 1;

    int status = 0;
    DWORD begun = GetTickCount();
    for (int round = 1; round <= rounds; ++round) {
        if (until_ms && round > 1 && GetTickCount() - begun >= until_ms) {
            printf("time is up after round %d\n", round - 1);
            break;
        }
        if (task_dialog) {
            if (!show_task_dialog(looking)) {
                printf("round %d: the onlooker never looked\n", round);
                status = 1;
                break;
            }
            printf("round %d done\n", round);
            continue;
        }
        HWND window = open_window(instance);
        if (!window) {
            status = 1;
            break;
        }
        bool looked = wait_for_look(looking);
        DestroyWindow(window);
        if (!looked) {
            printf("round %d: the onlooker never looked\n", round);
            status = 1;
            break;
        }
        printf("round %d done\n", round);
    }
    SetEvent(stop);
    if (thread) {
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);
    }
    if (onlooker.hProcess) {
        TerminateProcess(onlooker.hProcess, 0);
        WaitForSingleObject(onlooker.hProcess, 5000);
        CloseHandle(onlooker.hProcess);
    }
    return status;
}
