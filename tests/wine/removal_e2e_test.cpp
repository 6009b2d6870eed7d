// The real launcher removing a setup folder that holds links to places
// outside the package, on both roads: a leftover setup at start, and the
// removal after a finished setup. What the links lead to must survive.
#include <gtest/gtest.h>

#include <string>

#include "support/driver.h"
#include "support/outside_place.h"
#include "support/package.h"
#include "support/setup_scenario.h"
#include "support/setup_view.h"
#include "support/unix_link.h"

namespace {

void add_links(temp_package& package, const outside_place& outside)
{
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"shared"), package.path(L"setup\\runtime\\shared")));
    ASSERT_TRUE(make_unix_link(outside.folder.path(L"single.txt"), package.path(L"setup\\single.txt")));
}

TEST(RemovalWithLinks, LeftoverSetupAtStart)
{
    temp_package package(SETUP_PACKAGE_NAME);
    outside_place outside;  // declared last: removed first, before the package's links go
    package.add_game();
    package.add_python();
    package.add_script();
    package.set_setup_version("#define GAME_PORT_VERSION \"1.2.0\"\n");
    package.set_installed_version("1.2.0\r\n");
    add_links(package, outside);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u) << "the game starts all the same";
    outside.expect_untouched();
    EXPECT_FALSE(package.exists(L"setup\\python\\python.exe"));
    EXPECT_FALSE(package.exists(L"setup\\tools"));
}

TEST(RemovalWithLinks, AfterAFinishedSetup)
{
    temp_package package(SETUP_PACKAGE_NAME);
    outside_place outside;
    lay_out_setup(package, BUILD_GAME);
    add_disc_data(package);
    add_links(package, outside);

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    HWND window = wait_for_window(launcher.id(), SETUP_WINDOW_CLASS, SETUP_WAIT_MS);
    ASSERT_NE(window, nullptr);
    setup_view ready =
        wait_for_view(window, [](const setup_view& v) { return v.status == L"Setup complete."; }, SETUP_WAIT_MS);
    EXPECT_EQ(ready.status, L"Setup complete.") << "the window becomes ready";
    outside.expect_untouched();
    EXPECT_FALSE(package.exists(L"setup\\payload"));
    EXPECT_FALSE(package.exists(L"setup\\python\\python.exe"));
    click_button(window, ID_CLOSE_BUTTON);
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
}

TEST(RemovalWithLinks, ASetupThatIsItselfALink)
{
    temp_package package(SETUP_PACKAGE_NAME);
    outside_place outside;
    outside.folder.copy_in(standin_python_exe(), L"python\\python.exe");
    outside.folder.write(L"tools\\setup.py", "");
    outside.folder.write(L"runtime\\src\\game_info.h", "#define GAME_PORT_VERSION \"1.2.0\"\n");
    ASSERT_TRUE(make_unix_link(outside.folder.root(), package.path(L"setup")));
    package.add_game();
    package.set_installed_version("1.2.0\r\n");

    child_process launcher(package.launcher(), quoted_command(package.launcher(), L""), package.root());
    EXPECT_EQ(launcher.wait(SETUP_WAIT_MS), std::optional<DWORD>(0));
    EXPECT_EQ(package.wait_for_game_records(1, SETUP_WAIT_MS).size(), 1u);
    outside.expect_untouched();
    EXPECT_TRUE(outside.folder.exists(L"python\\python.exe"));
    EXPECT_TRUE(outside.folder.exists(L"tools\\setup.py"));
}

}  // namespace
