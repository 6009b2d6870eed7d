# Native Linux build: the platform-free core and its unit tests, under the
# address and undefined-behaviour sanitizers.
set(KZ_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
target_compile_options(kz_core PRIVATE ${KZ_SANITIZE})

find_package(GTest REQUIRED)

file(GLOB KZ_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
add_executable(unit_tests ${KZ_UNIT_TESTS})
target_link_libraries(unit_tests PRIVATE kz_core GTest::gtest_main)
target_compile_options(unit_tests PRIVATE ${KZ_SANITIZE})
target_link_options(unit_tests PRIVATE ${KZ_SANITIZE})
add_test(NAME unit_tests COMMAND unit_tests)

# The committed icon images are what scripts/make_icon.py draws.
add_test(NAME icon_reproducible COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/make_icon.py --check)
