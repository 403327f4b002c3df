# Shared build settings for every Tovrin library, program and test.

set(TOVRIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wno-missing-field-initializers)

add_library(tovrin_options INTERFACE)
target_compile_options(tovrin_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${TOVRIN_WARNINGS}>
  -ffp-contract=off)
# Every unit as the threaded ones (GTK's and GLib's flags carry -pthread), so
# that they all can take the one precompiled test header.
target_compile_options(tovrin_options INTERFACE -pthread)
target_link_options(tovrin_options INTERFACE -pthread)
target_include_directories(tovrin_options INTERFACE ${PROJECT_SOURCE_DIR})
# GCC 12 loses track of the system headers in code inlined from a precompiled
# header, and reports the false bounds warnings of its own std::string code
# (silenced there without the header) against ours. AddressSanitizer checks
# the same accesses where they happen.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tovrin_options INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds;-Wno-stringop-overread;-Wno-stringop-overflow;-Wno-restrict>")
endif()
# The sanitizer builds only run the tests: at -O1 with line tables alone they
# compile in half the time and their reports still name file and line.
if(TOVRIN_SANITIZE OR TOVRIN_THREAD_SANITIZE)
  target_compile_options(tovrin_options INTERFACE "$<$<CONFIG:RelWithDebInfo,Release>:-O1;-g1>")
endif()
# lld links the same programs as the system linker, several times faster.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TOVRIN_HAVE_LLD)
if(TOVRIN_HAVE_LLD)
  target_link_options(tovrin_options INTERFACE -fuse-ld=lld)
endif()
if(TOVRIN_SANITIZE)
  target_compile_options(tovrin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tovrin_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOVRIN_THREAD_SANITIZE)
  if(TOVRIN_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be built together")
  endif()
  target_compile_options(tovrin_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tovrin_options INTERFACE -fsanitize=thread)
endif()

# The standard headers and fmt, which most library units include, parsed once
# per build into a precompiled header that every library takes.
add_library(tovrin_library_headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/library_headers.cpp)
target_link_libraries(tovrin_library_headers PRIVATE tovrin_options fmt::fmt)
target_precompile_headers(tovrin_library_headers PRIVATE
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h>)

# tovrin_settings_objects(TARGET PREFIX SOURCE NAME="value" ...): SOURCE
# compiled with these definitions and its objects linked into TARGET itself,
# ahead of any library's own copy; the targets that ask for the same
# definitions share one compiled copy (PREFIX_<hash of the definitions>).
function(tovrin_settings_objects target prefix source)
  string(MD5 key "${ARGN}")
  string(SUBSTRING "${key}" 0 12 key)
  set(objects ${prefix}_${key})
  if(NOT TARGET ${objects})
    add_library(${objects} OBJECT ${source})
    target_link_libraries(${objects} PRIVATE tovrin_options)
    target_compile_definitions(${objects} PRIVATE ${ARGN})
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
endfunction()

# tovrin_library(NAME SOURCES a.cpp b.cpp DEPS other_lib ...)
function(tovrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  # fmt's own definitions, as in the precompiled header.
  target_link_libraries(${name} PUBLIC tovrin_options ${ARG_DEPS} PRIVATE fmt::fmt)
  target_precompile_headers(${name} REUSE_FROM tovrin_library_headers)
  tovrin_unity_build(${name})
endfunction()

# The headers nearly every test unit includes, parsed once per build into a
# precompiled header that every test program takes (tovrin_test, and the
# programs of tests/ through tovrin_shared_test_helpers).
add_library(tovrin_test_headers OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_headers.cpp)
target_link_libraries(tovrin_test_headers PRIVATE tovrin_options GTest::gtest GTest::gmock)
target_precompile_headers(tovrin_test_headers PRIVATE
  <gtest/gtest.h> <gmock/gmock.h>
  <algorithm> <array> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <optional>
  <set> <span> <sstream> <string> <string_view> <thread> <utility> <vector>)

# The main of every test program (base/tests/test_main.cpp) and of every
# benchmark (bench/bench_main.cpp): each first gives its process a home of its
# own, new HOME and XDG folders (base/tests/process_home.cpp), so that nothing
# a test or benchmark runs reaches the caller's. As objects of the program
# itself, so that the linker takes this main and no other.
add_library(tovrin_process_home STATIC ${PROJECT_SOURCE_DIR}/base/tests/process_home.cpp)
target_link_libraries(tovrin_process_home PUBLIC tovrin_options)
add_library(tovrin_test_main OBJECT ${PROJECT_SOURCE_DIR}/base/tests/test_main.cpp)
target_link_libraries(tovrin_test_main PUBLIC tovrin_process_home GTest::gtest)

# tovrin_unity_build(TARGET): the target's files compiled up to 16 at a time
# (all of them, for every target today), as one unit each (UNITY_BUILD), for
# every library and test program. The files of a target instantiate the same
# GoogleTest and standard templates, which a unit per file would compile, and
# in the sanitizer builds instrument, once for every file; a test program's
# files together take less than half the time.
# A file whose file-scope names clash with another's of the same target stays
# a unit of its own (SKIP_UNITY_BUILD_INCLUSION).
function(tovrin_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
endfunction()

# The build order of targets that need the files of programs
# (tovrin_needs_programs), and its check.
include(${CMAKE_CURRENT_LIST_DIR}/build_order.cmake)

# tovrin_shared_test_helper(LIBRARY SOURCES a.cpp ... [DEPS lib ...]): test
# helper sources that several test programs list, compiled once into LIBRARY.
# A program that lists one of them among its sources links LIBRARY in its
# place (tovrin_shared_test_helpers).
function(tovrin_shared_test_helper library)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${library} STATIC ${ARG_SOURCES})
  target_link_libraries(${library} PUBLIC tovrin_options ${ARG_DEPS})
  # GoogleTest's definitions, as in the precompiled header.
  target_link_libraries(${library} PRIVATE GTest::gtest)
  target_precompile_headers(${library} REUSE_FROM tovrin_test_headers)
  tovrin_unity_build(${library})
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path "${source}" ABSOLUTE)
    set_property(GLOBAL PROPERTY "TOVRIN_SHARED_TEST_HELPER:${path}" ${library})
  endforeach()
endfunction()

# tovrin_shared_test_helpers(TARGET ...): each test program of this folder
# takes the shared test main and the precompiled test headers, and links the
# shared helpers' libraries in place of the helper sources it lists.
function(tovrin_shared_test_helpers)
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${target} PROPERTY TOVRIN_TEST_HELPERS_TAKEN TRUE)
    # GoogleTest's own main would leave the process the caller's home.
    get_target_property(libraries ${target} LINK_LIBRARIES)
    foreach(other_main GTest::gtest_main GTest::gmock_main GTest::Main)
      if(other_main IN_LIST libraries)
        message(FATAL_ERROR "${target} links ${other_main}: test programs take the shared test main "
          "(tovrin_test_main), which gives each test process a home of its own")
      endif()
    endforeach()
    target_link_libraries(${target} PRIVATE tovrin_test_main)
    tovrin_unity_build(${target})
    get_target_property(sources ${target} SOURCES)
    set(own_sources "")
    foreach(source IN LISTS sources)
      get_filename_component(path "${source}" ABSOLUTE)
      get_property(library GLOBAL PROPERTY "TOVRIN_SHARED_TEST_HELPER:${path}")
      if(library)
        target_link_libraries(${target} PRIVATE ${library})
      else()
        list(APPEND own_sources "${source}")
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${own_sources})
    target_precompile_headers(${target} REUSE_FROM tovrin_test_headers)
  endforeach()
endfunction()

# tovrin_shared_test_helpers_of_folder(): tovrin_shared_test_helpers for the
# programs of this folder that link GoogleTest and were not made by tovrin_test.
function(tovrin_shared_test_helpers_of_folder)
  get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(taken ${target} TOVRIN_TEST_HELPERS_TAKEN)
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(type STREQUAL "EXECUTABLE" AND NOT taken AND "GTest::gtest" IN_LIST libraries)
      tovrin_shared_test_helpers(${target})
    endif()
  endforeach()
endfunction()

# Tests whose outcome hangs on time (a fixed time of snow, an answer within a
# fixed delay) take this many of ctest's slots: on a machine of up to this
# many processors they run alone, and on a larger one beside no more tests
# than they leave room for. Two were too few: on eight processors, with the
# end-to-end tests packed around it, the intro's dimming read late.
set(TOVRIN_TIMED_TEST_SLOTS 4)
# Until ctest has timed the tests once, it starts those of highest COST
# first: the tests above, then the other end-to-end tests, which take tens of
# seconds each, so that the short ones fill the last free slots instead of a
# long one running on alone at the end.
set(TOVRIN_TIMED_TEST_COST 20)
set(TOVRIN_E2E_TEST_COST 10)

# tovrin_timed_tests(Suite.Case ...): these ctest tests of this folder take
# TOVRIN_TIMED_TEST_SLOTS slots (for tests that gtest_discover_tests
# registers, whose names are known only once the program is built).
function(tovrin_timed_tests)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/timed_tests.cmake")
  set(text "")
  foreach(test IN LISTS ARGN)
    string(APPEND text "set_tests_properties(\"${test}\" PROPERTIES PROCESSORS ${TOVRIN_TIMED_TEST_SLOTS} COST ${TOVRIN_TIMED_TEST_COST})\n")
  endforeach()
  file(WRITE "${file}" "${text}")
  # Read after the discovered tests' own files, which come first.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()

# tovrin_test(NAME SOURCES a_test.cpp ... DEPS lib ...): one GoogleTest program,
# its cases registered with ctest one by one.
function(tovrin_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tovrin_options ${ARG_DEPS} GTest::gtest GTest::gmock)
  tovrin_shared_test_helpers(${name})
  set(properties ENVIRONMENT "TOVRIN_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output")
  # Mesa's software GL starts and ends threads of its own while the leak
  # checker stops the world at exit, which now and then crashes the checker
  # itself after a passed test; the GL tests keep AddressSanitizer and
  # UndefinedBehaviorSanitizer but not the leak check.
  if(TOVRIN_SANITIZE AND name MATCHES "_gpu_tests$")
    list(APPEND properties ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=set:detect_leaks=0:abort_on_error=1")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# tovrin_benchmark(NAME SOURCES a_bench.cpp ... DEPS lib ...)
function(tovrin_benchmark name)
  if(NOT TOVRIN_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/bench/bench_main.cpp)
  target_link_libraries(${name} PRIVATE tovrin_options ${ARG_DEPS} tovrin_process_home benchmark::benchmark)
endfunction()
