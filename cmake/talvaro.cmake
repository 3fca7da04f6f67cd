# Helpers shared by every library: warnings, sanitizers, test and benchmark registration.

function(talvaro_apply_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror=unused-result)
  if(TALVARO_SANITIZE STREQUAL "thread")
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  elseif(TALVARO_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(NOT TALVARO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TALVARO_SANITIZE must be empty, 'thread' or 'address'")
  endif()
endfunction()

# talvaro_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Makes target talvaro_<name>; include paths start at libs/.
function(talvaro_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(target talvaro_${name})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    talvaro_apply_options(${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${TALVARO_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 16)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

# talvaro_test(<label> SOURCES ... DEPS ... [TIMEOUT seconds])
# One test binary per library (talvaro_<label>_tests); every case carries the label. Every binary
# links the shared test toolkit (tests/support, included as "support/...").
function(talvaro_test label)
  if(NOT TALVARO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(target talvaro_${label}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} talvaro_test_support GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  target_compile_definitions(${target} PRIVATE TALVARO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               TALVARO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  talvaro_apply_options(${target})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${TALVARO_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# talvaro_discovered_tests(<target> LABELS ... TIMEOUT seconds): discovers a test binary's cases
# and gives each every label. gtest_discover_tests flattens a list given in PROPERTIES, which
# would leave only the first label and drop the properties after it, so the labels are set by a
# script of their own that runs after the discovery.
function(talvaro_discovered_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS" ${ARGN})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}" "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# talvaro_benchmark(<name> SOURCES ... DEPS ...): built with the project, never registered with CTest.
function(talvaro_benchmark name)
  if(NOT TALVARO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target talvaro_${name}_benchmark)
  add_executable(${target} ${ARG_SOURCES})
  # Benchmarks that drive test peers use the test toolkit when the tests are built.
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} $<TARGET_NAME_IF_EXISTS:talvaro_test_support> benchmark::benchmark
                                          Threads::Threads)
  talvaro_apply_options(${target})
endfunction()

# talvaro_library_tree(<name> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TESTING_DEPS ...] [TEST_DEPS ...])
# The library is every .cpp under libs/<name>/ outside tests/, benchmarks/ and testing/.
# testing/ (if present) becomes talvaro_<name>_testing, a test-support target for other tests;
# tests/*.cpp become the library's one test binary; benchmarks/*.cpp its benchmark.
function(talvaro_library_tree name)
  cmake_parse_arguments(ARG "" "TEST_TIMEOUT" "PUBLIC_DEPS;PRIVATE_DEPS;TESTING_DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(sources "")
  foreach(source IN LISTS all_sources)
    file(RELATIVE_PATH rel ${dir} ${source})
    if(NOT rel MATCHES "^(tests|benchmarks|testing)/")
      list(APPEND sources ${source})
    endif()
  endforeach()
  talvaro_library(${name} SOURCES ${sources} PUBLIC_DEPS ${ARG_PUBLIC_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})

  if(NOT TALVARO_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE testing_sources CONFIGURE_DEPENDS ${dir}/testing/*.cpp)
  if(testing_sources)
    add_library(talvaro_${name}_testing STATIC ${testing_sources})
    target_include_directories(talvaro_${name}_testing PUBLIC ${PROJECT_SOURCE_DIR}/libs)
    target_link_libraries(talvaro_${name}_testing PUBLIC talvaro_${name} ${ARG_TESTING_DEPS})
    talvaro_apply_options(talvaro_${name}_testing)
  endif()

  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(test_sources)
    set(deps talvaro_${name} ${ARG_TEST_DEPS})
    if(TARGET talvaro_${name}_testing)
      list(APPEND deps talvaro_${name}_testing)
    endif()
    set(timeout_args "")
    if(ARG_TEST_TIMEOUT)
      set(timeout_args TIMEOUT ${ARG_TEST_TIMEOUT})
    endif()
    talvaro_test(${name} SOURCES ${test_sources} DEPS ${deps} ${timeout_args})
  endif()

  file(GLOB bench_sources CONFIGURE_DEPENDS ${dir}/benchmarks/*.cpp)
  if(bench_sources)
    talvaro_benchmark(${name} SOURCES ${bench_sources} DEPS talvaro_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()
