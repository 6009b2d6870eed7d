// Libraries planted beside the launcher under the names of system libraries
// (a package extracted into a Downloads folder sits beside whatever is
// there). Wine uses its own copy of a system library unless told to prefer
// one found on the search path, as Windows does for a library it does not
// know: ctest tells it so for these names, for every process of this test
// program. Each planted copy is never loaded, from the disc prompt and the
// file chooser through the setup window's whole run, its taskbar button
// included, to the game's start; and each is loaded at one of those moments
// by a probe that does not guard its search path, so every name tests
// something.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "planted_library.h"
#include "support/driver.h"
#include "support/package.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"

namespace {

// Names that the launcher's first uses bring in: uxtheme with the common
// controls, comdlg32 with the chooser, shell32, shlwapi and shcore with the
// chooser or the taskbar list (the probe's test shows each one loaded).
// Not dwmapi, propsys or cryptbase: no first use loads them under Wine. Not
// the ones Wine loads before the launcher runs (version, imm32, ole32, rpcrt4,
// combase), nor coml2 and msimg32, which Wine's own libraries import and Wine
// takes from the program's folder whatever the search path: a planted copy
// of those is loaded whatever the launcher does.
// WINEDLLOVERRIDES lists the same names, in this order, before "=n,b".
const wchar_t* const planted_names[] = {L"uxtheme", L"comdlg32", L"shell32", L"shlwapi", L"shcore"};

std::string ascii(const std::wstring& text)
{
    std::string out;
    for (wchar_t unit : text)
        out.push_back(static_cast<char>(unit));
    return out;
}

// Without the override the planted copies would be passed over anyway, and
// the test would show nothing.
TEST(PlantedLibraries, ArePreferredByWineInThisRun)
{
    std::wstring wanted;
    for (const wchar_t* name : planted_names)
        wanted += (wanted.empty() ? L"" : L",") + std::wstring(name);
    wanted += L"=n,b";
    wchar_t overrides[1024] = L"";
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 1024);
    EXPECT_NE(std::wstring(overrides).find(wanted), std::wstring::npos) << ascii(overrides);
}

class PlantedLibrary : public testing::TestWithParam<const wchar_t*> {};

// Polls up to SETUP_WAIT_MS for find() to give a window; null as soon as the
// process has ended.
HWND wait_unless_ended(child_process& process, const std::function<HWND()>& find)
{
    DWORD start = GetTickCount();
    do {
        if (HWND window = find())
            return window;
        if (process.wait(0))
            return nullptr;
    } while (GetTickCount() - start < SETUP_WAIT_MS);
    return nullptr;
}

// The shell's word that a window's taskbar button exists: the taskbar's first use.
void announce_taskbar_button(HWND window)
{
    PostMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
}

TEST_P(PlantedLibrary, IsLoadedByAProbeThatDoesNotGuardItsSearchPath)
{
    const std::wstring dll = std::wstring(GetParam()) + L".dll";
    temp_package package(L"probe");
    package.copy_in(windows_path(KZ_PLANTED_LIBRARY_DLL), dll);
    package.copy_in(windows_path(KZ_LIBRARY_PROBE_EXE), L"probe.exe");
    const std::wstring image = package.path(L"discs\\Kestrune (USA).iso");
    package.write(L"discs\\Kestrune (USA).iso", "image");

    // The launcher's steps, as far as the probe gets.
    child_process probe(package.path(L"probe.exe"), quoted_command(package.path(L"probe.exe"), L""), package.root());
    if (HWND prompt = wait_unless_ended(probe, [&] { return wait_for_dialog(probe.id(), 0); }))
        press(prompt, IDOK);
    if (HWND chooser = wait_unless_ended(probe, [&] { return wait_for_titled_dialog(probe.id(), CHOOSER_TITLE, 0); }))
        choose_in_file_chooser(chooser, image);
    if (HWND window = wait_unless_ended(probe, [&] { return wait_for_window(probe.id(), SETUP_WINDOW_CLASS, 0); })) {
        announce_taskbar_button(window);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    std::optional<DWORD> code = probe.wait(SETUP_WAIT_MS);
    EXPECT_EQ(code, std::optional<DWORD>(PLANTED_LIBRARY_EXIT))
        << "the probe went through every step without loading the planted " << ascii(dll) << " (it ended with "
        << (code ? std::to_string(*code) : std::string("nothing yet")) << "): this name tests nothing";
    EXPECT_TRUE(package.exists(dll + L".loaded"));
}

TEST_P(PlantedLibrary, IsNeverLoaded)
{
    const std::wstring dll = std::wstring(GetParam()) + L".dll";
    temp_package package(SETUP_PACKAGE_NAME);
    lay_out_setup(package, std::string(BUILD_GAME) + "print @progress 90 Almost done\n");
    package.copy_in(windows_path(KZ_PLANTED_LIBRARY_DLL), dll);
    const std::wstring image = package.path(L"discs\\Kestrune (USA).iso");
    package.write(L"discs\\Kestrune (USA).iso", "image");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    // Why the test cannot go on: a planted copy ends the launcher as it loads.
    auto loaded = [&] {
        std::optional<DWORD> code = launcher.wait(0);
        if (package.exists(dll + L".loaded") || code == std::optional<DWORD>(PLANTED_LIBRARY_EXIT))
            return "the launcher loaded the planted " + ascii(dll);
        return code ? "the launcher ended with " + std::to_string(*code) : std::string("the launcher still runs");
    };
    HWND prompt = wait_for_dialog(launcher.id(), SETUP_WAIT_MS);
    ASSERT_NE(prompt, nullptr) << loaded();
    press(prompt, IDOK);
    HWND chooser = wait_for_titled_dialog(launcher.id(), CHOOSER_TITLE, SETUP_WAIT_MS);
    ASSERT_NE(chooser, nullptr) << loaded();
    choose_in_file_chooser(chooser, image);

    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr) << loaded();
    announce_taskbar_button(window);
    setup_view ready = wait_for_view(
        window, [](const setup_view& v) { return v.status == L"Setup complete." && v.launch_shown; }, SETUP_WAIT_MS);
    ASSERT_TRUE(ready.launch_shown) << loaded();
    click_button(window, ID_LAUNCH_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0)) << loaded();
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
    EXPECT_FALSE(package.exists(dll + L".loaded"));
}

INSTANTIATE_TEST_SUITE_P(Name, PlantedLibrary, testing::ValuesIn(planted_names),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                             return ascii(info.param);
                         });

}  // namespace
