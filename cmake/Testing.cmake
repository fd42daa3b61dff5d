# How every folder declares its test programs and fuzz targets: one call each.

# How the tests' own code and GoogleTest are optimized, after the build type's flags: enough for their
# timing loops, at a third less compile time than the release's -O2 (-Os on Windows).
set(KELVANTO_TEST_OPTIMIZATION $<$<CONFIG:Release>:-O1>)

# GoogleTest's header and the standard library's most used, compiled once a build rather than once a test
# source, where they took half of its compile. On Linux; -Winvalid-pch says when a test's flags keep it
# from being used (it then compiles the headers itself).
function(kelvanto_test_headers target)
    if(WIN32)
        return()
    endif()
    if(NOT TARGET kelvanto_test_headers)
        add_library(kelvanto_test_headers STATIC ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
        target_link_libraries(kelvanto_test_headers PRIVATE GTest::gtest)
        target_compile_options(kelvanto_test_headers PRIVATE ${KELVANTO_TEST_OPTIMIZATION})
        target_precompile_headers(kelvanto_test_headers PRIVATE <gtest/gtest.h> <algorithm> <chrono> <filesystem>
            <fstream> <functional> <map> <set> <string> <thread> <vector>)
    endif()
    target_precompile_headers(${target} REUSE_FROM kelvanto_test_headers)
    target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

# A GoogleTest program and its cases as ctest's tests, each case in a process of its own with a time-out.
#   kelvanto_tests(NAME SOURCES file... [LINK target...] [DEFINE definition...] [TIMEOUT seconds]
#                  [LOCK resource [CASES filter]] [LABELS label] [TOOLS] [BENCHMARK | FIGURES [ALONE filter]]
#                  [WINE] [NOT_IN_CTEST])
#   LOCK          its cases run one at a time with every other case that names the same resource, beside
#                 the rest (ctest -j): "chromium" for those that time what a browser shows, which a
#                 machine busy with several browsers at once would make them miss
#   CASES         only the cases of this GoogleTest filter take the lock (say "Suite.Chromium*"); the
#                 program's others run beside anything
#   LABELS        a label of ctest's, for the test command to pick them by (-L, -LE); BENCHMARK is one
#   TOOLS         it starts this build's appa-log and appa-sim (APPA_LOG, APPA_SIM), built before it
#   BENCHMARK     figures, not verdicts: labelled "benchmark", which the test command runs last and alone
#   FIGURES       figures that a busy machine shifts little or alike (bytes, sizes, work against a baseline
#                 taken in the same run): labelled "figures", run beside the tests of their part, which
#                 prints the machine's load beside them
#   ALONE         the cases of this GoogleTest filter are benchmarks instead, run last and alone: the
#                 figures that other work beside them would stretch past their goal
#   WINE          a Windows program: its cases are listed when the tests start (under Wine, not at the
#                 link) and named after the build
#   NOT_IN_CTEST  the test command runs it itself, against the Windows builds
function(kelvanto_tests name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "TOOLS;BENCHMARK;FIGURES;WINE;NOT_IN_CTEST" "TIMEOUT;LOCK;CASES;ALONE"
        "SOURCES;LINK;DEFINE;LABELS")
    add_executable(${name} ${arg_SOURCES})
    # The test's own code is built for a short compile: what it tests comes from the libraries and
    # programs, built as they ship.
    target_compile_options(${name} PRIVATE ${KELVANTO_TEST_OPTIMIZATION})
    kelvanto_test_headers(${name})
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    target_compile_definitions(${name} PRIVATE ${arg_DEFINE})
    if(arg_TOOLS)
        target_compile_definitions(${name} PRIVATE APPA_LOG="$<TARGET_FILE:appa-log>" APPA_SIM="$<TARGET_FILE:appa-sim>")
        add_dependencies(${name} appa-log appa-sim)
    endif()
    if(arg_NOT_IN_CTEST)
        return()
    endif()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 60)
    endif()
    # Its time-out is also ctest's first guess of its cost, which orders a fresh build's tests: the long ones
    # (the page's figures, Chromium's, the rounds') begin first rather than last, where they made the tail
    # of a part. Once a run has timed them, ctest orders by what it measured.
    set(timing TIMEOUT ${arg_TIMEOUT} COST ${arg_TIMEOUT})
    set(properties ${timing})
    if(arg_BENCHMARK)
        list(APPEND arg_LABELS benchmark)
    endif()
    if(arg_FIGURES)
        list(APPEND arg_LABELS figures)
    endif()
    list(LENGTH arg_LABELS count)
    if(count GREATER 1)
        message(FATAL_ERROR "${name}: one label a test program (${arg_LABELS})")
    elseif(count EQUAL 1)
        list(APPEND properties LABELS ${arg_LABELS})
    endif()
    if(arg_CASES AND NOT arg_LOCK)
        message(FATAL_ERROR "${name}: CASES names the cases that take a LOCK")
    endif()
    if(arg_ALONE AND (NOT arg_FIGURES OR arg_CASES))
        message(FATAL_ERROR "${name}: ALONE names the cases of FIGURES that are benchmarks, without CASES")
    endif()
    if(arg_WINE)
        set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${KELVANTO_ARCH}.")
    else()
        set(discovery DISCOVERY_TIMEOUT 30)
    endif()
    # The cases of a filter apart from the program's others, in a discovery of their own: with the lock
    # (CASES), or as benchmarks (ALONE).
    set(apart "")
    if(arg_CASES)
        set(apart ${arg_CASES})
        set(apart_properties ${properties} RESOURCE_LOCK ${arg_LOCK})
    elseif(arg_ALONE)
        set(apart ${arg_ALONE})
        set(apart_properties ${timing} LABELS benchmark)
    endif()
    if(arg_LOCK AND NOT arg_CASES)
        list(APPEND properties RESOURCE_LOCK ${arg_LOCK})
    endif()
    if(apart)
        gtest_discover_tests(${name} ${discovery} TEST_FILTER "${apart}" PROPERTIES ${apart_properties})
        set(discovery ${discovery} TEST_FILTER "-${apart}")
    endif()
    gtest_discover_tests(${name} ${discovery} PROPERTIES ${properties})
endfunction()

# A libFuzzer target, built with clang++ beside a host build (not a cross build: it runs here) where
# clang++ is installed, with AddressSanitizer and UBSan; scripts/fuzz.sh runs it.
#   kelvanto_fuzz_target(NAME SOURCES file... HEADERS file... [INCLUDES folder...] [DEPENDS target-or-file...]
#                        COMMENT text)
# Relative paths are the calling folder's; its include/ is on the include path, with INCLUDES.
function(kelvanto_fuzz_target name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMMENT" "SOURCES;HEADERS;INCLUDES;DEPENDS")
    find_program(CLANGXX NAMES clang++ clang++-14)
    if(NOT CLANGXX OR CMAKE_CROSSCOMPILING OR WIN32)
        return()
    endif()
    list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set(headers)
    foreach(header IN LISTS arg_HEADERS)
        cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND headers ${header})
    endforeach()
    set(includes -I${CMAKE_CURRENT_SOURCE_DIR}/include)
    foreach(folder IN LISTS arg_INCLUDES)
        list(APPEND includes -I${folder})
    endforeach()
    set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${fuzzer}
        COMMAND ${CLANGXX} -std=c++20 -O1 -g -Wall -Wextra -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            ${includes} ${arg_SOURCES} -o ${fuzzer}
        DEPENDS ${arg_SOURCES} ${headers}
        COMMENT "${arg_COMMENT}")
    add_custom_target(${name} ALL DEPENDS ${fuzzer} ${arg_DEPENDS})
endfunction()
