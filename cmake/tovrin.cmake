# Shared build settings for every Tovrin library, program and test.

set(TOVRIN_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Wno-missing-field-initializers)

add_library(tovrin_options INTERFACE)
target_compile_options(tovrin_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${TOVRIN_WARNINGS}>
  -ffp-contract=off)
target_include_directories(tovrin_options INTERFACE ${PROJECT_SOURCE_DIR})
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

# tovrin_library(NAME SOURCES a.cpp b.cpp DEPS other_lib ...)
function(tovrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tovrin_options ${ARG_DEPS})
endfunction()

# tovrin_test(NAME SOURCES a_test.cpp ... DEPS lib ...): one GoogleTest program,
# its cases registered with ctest one by one.
function(tovrin_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tovrin_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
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
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tovrin_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
