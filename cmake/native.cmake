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

# Fuzz target of the line cutting and protocol. The test run fuzzes it for a
# few seconds so it keeps building and keeps holding.
add_executable(line_fuzz tests/fuzz/line_fuzz.cpp ${KZ_LINE_SOURCES})
target_include_directories(line_fuzz PRIVATE src)
target_compile_options(line_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
target_link_options(line_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
add_test(NAME line_fuzz
    COMMAND line_fuzz -max_total_time=5 -seed=1 -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/line.dict
            -artifact_prefix=${CMAKE_BINARY_DIR}/)

# Benchmark of the same code, optimised and without sanitizers: bench/protocol_bench.sh.
add_executable(protocol_bench bench/protocol_bench.cpp ${KZ_LINE_SOURCES})
target_include_directories(protocol_bench PRIVATE src)
target_compile_options(protocol_bench PRIVATE -O2)

# The committed icon images are what scripts/make_icon.py draws.
add_test(NAME icon_reproducible COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/make_icon.py --check)
