# Native Linux build: the platform-free core and its unit tests, under the
# address and undefined-behaviour sanitizers.
set(KZ_SANITIZE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
target_compile_options(kz_core PRIVATE ${KZ_SANITIZE})

find_package(GTest REQUIRED)

file(GLOB KZ_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
# The Windows tests' recorder of margins is platform-free: tested here too.
add_executable(unit_tests ${KZ_UNIT_TESTS} ${CMAKE_SOURCE_DIR}/tests/wine/support/margins.cpp)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/wine)
target_link_libraries(unit_tests PRIVATE kz_core GTest::gtest_main)
target_compile_options(unit_tests PRIVATE ${KZ_SANITIZE})
target_link_options(unit_tests PRIVATE ${KZ_SANITIZE})
# Google Test's header parsed once, not in each test file.
target_precompile_headers(unit_tests PRIVATE <gtest/gtest.h> <string> <vector>)
add_test(NAME unit_tests COMMAND unit_tests)

# Fuzz targets of the parsers of outside input: the setup's output lines, the
# version stamps and the command line. The test run fuzzes each for a few
# seconds so they keep building and keep holding; scripts/fuzz.sh runs longer.
function(kz_add_fuzz name dict)
    add_executable(${name} tests/fuzz/${name}.cpp ${ARGN})
    target_include_directories(${name} PRIVATE src)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_test(NAME ${name}
        COMMAND ${name} -max_total_time=5 -seed=1 -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/${dict}
                -artifact_prefix=${CMAKE_BINARY_DIR}/${name}-)
endfunction()

kz_add_fuzz(line_fuzz line.dict ${KZ_LINE_SOURCES})
kz_add_fuzz(stamp_fuzz stamp.dict src/startup/version_stamp.cpp)
kz_add_fuzz(tail_fuzz tail.dict src/startup/argument_tail.cpp)

# Benchmark of the same code, optimised and without sanitizers: bench/protocol_bench.sh.
add_executable(protocol_bench bench/protocol_bench.cpp ${KZ_LINE_SOURCES})
target_include_directories(protocol_bench PRIVATE src)
target_compile_options(protocol_bench PRIVATE -O2)

# The committed icon images are what scripts/make_icon.py draws.
add_test(NAME icon_reproducible COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/make_icon.py --check)
