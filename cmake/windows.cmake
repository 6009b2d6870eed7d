# Windows build (mingw-w64, run under Wine by ctest): the launcher, the code it
# shares with the Windows-side tests, the stand-in programs and those tests.
enable_language(RC)

# -O2 rather than CMake's -O3 for Release, for every Windows program (the
# tested launcher is the shipped one): a program that mostly waits gains
# nothing from -O3, which costs the release exe about 6 KB.
string(REPLACE "-O3" "-O2" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")

set(KZ_WINDOWS_DEFINES UNICODE _UNICODE WINVER=0x0A00 _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
target_compile_definitions(kz_core PUBLIC ${KZ_WINDOWS_DEFINES})
# No runtime DLLs to ship: everything links statically.
add_link_options(-static -static-libgcc -static-libstdc++)
# Where the sources and the build lie must not show in the launcher.
set(KZ_PATH_MAPS -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=src/ -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
target_compile_options(kz_core PRIVATE ${KZ_PATH_MAPS})

# The launcher's code as a library, so tests can call it in-process.
add_library(kz_launcher STATIC
    src/common/bounded_format.cpp
    src/common/install_layout.cpp
    src/common/process_start.cpp
    src/common/setup_window_handle.cpp
    src/common/system_calls.cpp
    src/common/system_library.cpp
    src/common/window_end.cpp
    src/launcher/setup_log.cpp
    src/launcher/setup_path.cpp
    src/package/package.cpp
    src/package/setup_removal.cpp
    src/package/tree_removal.cpp
    src/setup/disc_image.cpp
    src/setup/reader.cpp
    src/setup/setup_job.cpp
    src/setup/progress_slot.cpp
    src/setup/setup_child.cpp
    src/setup/setup_state.cpp
    src/setup/window_post.cpp
    src/startup/game_launch.cpp
    src/startup/notice.cpp
    src/startup/version_files.cpp
    src/window/setup_window.cpp
    src/window/taskbar_progress.cpp
)
# No import library of the common controls, common dialogs or COM: the
# launcher loads them itself on first use (common/system_library.cpp).
target_link_libraries(kz_launcher PUBLIC kz_core)
target_compile_options(kz_launcher PRIVATE -Wall -Wextra ${KZ_PATH_MAPS})

# The version resource and the manifest's assemblyIdentity take the project's
# version from here.
set(KZ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(res/version.h.in ${KZ_GENERATED_DIR}/version.h @ONLY)
configure_file(res/launcher.manifest.in ${KZ_GENERATED_DIR}/launcher.manifest @ONLY)

# windres reports no dependencies: name the files the resource scripts include.
set(KZ_RESOURCE_FILES ${KZ_GENERATED_DIR}/launcher.manifest ${CMAKE_SOURCE_DIR}/res/icon/launcher.ico)
set_source_files_properties(res/launcher.rc PROPERTIES OBJECT_DEPENDS "${KZ_RESOURCE_FILES};${KZ_GENERATED_DIR}/version.h")

add_executable(launcher WIN32 src/launcher/main.cpp res/launcher.rc)
set_target_properties(launcher PROPERTIES OUTPUT_NAME "Kestrune Zorizu")
target_link_libraries(launcher PRIVATE kz_launcher)
# No link time in the PE header: the same sources give the same bytes.
target_link_options(launcher PRIVATE -municode -Wl,--no-insert-timestamp)
target_include_directories(launcher PRIVATE res ${KZ_GENERATED_DIR})
target_compile_options(launcher PRIVATE -Wall -Wextra "$<$<COMPILE_LANGUAGE:CXX>:${KZ_PATH_MAPS}>")

if(KZ_WITH_TESTS)
    add_subdirectory(tests/fixtures)
    # The test programs' own code (and Google Test's) with light optimisation:
    # it builds in two thirds of the time. The launcher's code they test, and
    # the stand-ins they run, keep the release's.
    get_directory_property(kz_options COMPILE_OPTIONS)
    add_compile_options(-Og)
    add_subdirectory(tests/wine)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${kz_options}")
    # What no test runs (the benchmarks, the demo's driver) is built on
    # request: the target "extras", which the test command builds too, so
    # that it keeps building.
    add_subdirectory(bench EXCLUDE_FROM_ALL)
    add_subdirectory(demo EXCLUDE_FROM_ALL)
    add_custom_target(extras)
    foreach(folder bench demo)
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        add_dependencies(extras ${targets})
    endforeach()
elseif(KZ_WITH_DEMO)
    # The demo alone: what it runs, and no test framework to install or build.
    add_subdirectory(tests/fixtures)
    add_subdirectory(tests/wine/support)
    add_subdirectory(demo)
endif()
