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

# tovrin_needs_programs(TARGET PROGRAM ...): TARGET's tests start these
# programs, so TARGET is built only once they are (for a library: every
# program that links it). Ninja sees every target's files in one graph, so
# there only the link waits for the programs' files (LINK_DEPENDS): TARGET's
# units compile beside the programs' libraries instead of after the whole
# program, where they left a build on one processor for half a minute at its
# end. The Makefile generator gives each target a makefile of its own, with no
# rule for another target's file; there TARGET waits for the whole programs
# (add_dependencies).
function(tovrin_needs_programs target)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    get_target_property(type ${target} TYPE)
    set(property LINK_DEPENDS)
    if(NOT type STREQUAL "EXECUTABLE")
      set(property INTERFACE_LINK_DEPENDS)
    endif()
    foreach(program IN LISTS ARGN)
      set_property(TARGET ${target} APPEND PROPERTY ${property} $<TARGET_FILE:${program}>)
    endforeach()
  else()
    add_dependencies(${target} ${ARGN})
  endif()
endfunction()

# The check of the build order, run once every folder is read
# (tovrin_check_build_order): a target that needs the file of another target
# (as a link dependency, or named in its definitions, as the tests name the
# programs they start) must come after that target in the build. Under Ninja
# a link dependency on the file is enough; under any other generator only a
# target dependency is, as its makefiles have no rule for another target's
# file. Without the check such a build fails or passes by the order the
# targets happen to take.

# The build targets a name in a link list stands for ("" for an imported
# target, a genex or a plain library).
function(tovrin_build_target_of name out)
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" name "${name}")
  set(result "")
  if(TARGET "${name}")
    get_target_property(aliased "${name}" ALIASED_TARGET)
    if(aliased)
      set(name "${aliased}")
    endif()
    get_target_property(imported "${name}" IMPORTED)
    if(NOT imported)
      set(result "${name}")
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# tovrin_build_order_closure(TARGET OUT_TARGETS OUT_LINKED): every target
# TARGET comes after in the build (OUT_TARGETS), and the libraries among them
# that it links, directly or through their interfaces (OUT_LINKED).
function(tovrin_build_order_closure target out_targets out_linked)
  set(pending "${target}")
  set(seen "")
  set(linked "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${current}")
    get_target_property(type "${current}" TYPE)
    set(links "")
    set(orders "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links "${current}" LINK_LIBRARIES)
      get_target_property(orders "${current}" MANUALLY_ADDED_DEPENDENCIES)
    endif()
    get_target_property(interface "${current}" INTERFACE_LINK_LIBRARIES)
    foreach(name IN LISTS links interface)
      tovrin_build_target_of("${name}" found)
      if(found)
        list(APPEND pending "${found}")
        list(APPEND linked "${found}")
      endif()
    endforeach()
    foreach(name IN LISTS orders)
      tovrin_build_target_of("${name}" found)
      if(found)
        list(APPEND pending "${found}")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen "${target}")
  list(REMOVE_DUPLICATES linked)
  set(${out_targets} "${seen}" PARENT_SCOPE)
  set(${out_linked} "${linked}" PARENT_SCOPE)
endfunction()

# The targets whose files VALUE names ($<TARGET_FILE:...> and the like).
function(tovrin_named_target_files value out)
  string(REGEX MATCHALL "\\$<TARGET_[A-Z_]*FILE:[^>]+>" genexes "${value}")
  set(names "")
  foreach(genex IN LISTS genexes)
    string(REGEX REPLACE "^\\$<TARGET_[A-Z_]*FILE:([^>]+)>$" "\\1" name "${genex}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(tovrin_targets_below directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tovrin_targets_below("${subdirectory}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

function(tovrin_check_build_order)
  tovrin_targets_below("${PROJECT_SOURCE_DIR}" targets)
  set(problems "")
  foreach(target IN LISTS targets)
    get_target_property(type "${target}" TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    tovrin_build_order_closure("${target}" before linked)
    # The files the program's link waits for, and those its code names: its
    # own, and those of the libraries it links.
    get_target_property(link_waits "${target}" LINK_DEPENDS)
    get_target_property(named "${target}" COMPILE_DEFINITIONS)
    foreach(library IN LISTS linked)
      get_target_property(asked "${library}" INTERFACE_LINK_DEPENDS)
      get_target_property(library_named "${library}" COMPILE_DEFINITIONS)
      list(APPEND link_waits ${asked})
      list(APPEND named ${library_named})
    endforeach()
    tovrin_named_target_files("${link_waits}" link_needs)
    tovrin_named_target_files("${named}" run_needs)
    foreach(needed IN LISTS link_needs run_needs)
      if(needed STREQUAL target OR needed IN_LIST before)
        continue()
      endif()
      # Ninja makes a file that a link waits for before the link.
      if(CMAKE_GENERATOR MATCHES "Ninja" AND needed IN_LIST link_needs)
        continue()
      endif()
      list(APPEND problems "  ${target} needs the file of ${needed}, but is not built after it")
    endforeach()
  endforeach()
  if(problems)
    list(REMOVE_DUPLICATES problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "Build order: with the ${CMAKE_GENERATOR} generator these programs may be built "
      "before the programs whose files they need (tovrin_needs_programs):\n${text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tovrin_check_build_order)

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
