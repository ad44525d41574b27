# Helpers shared by every library folder so each CMakeLists stays a few lines long.

# Warnings as errors for our own code only; generated code (gSOAP stubs) opts out.
function(podrix_warnings target)
  # GCC 12 reports maybe-uninitialized falsely inside libstdc++ (std::regex, std::function) at -O2
  # with the sanitizers on; it stays a warning so such reports never fail the build.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wformat=2 -Wshadow -Werror
                                           $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
endfunction()

# podrix_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(podrix_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  podrix_warnings(${name})
endfunction()

# podrix_test(name SOURCES ... LIBS ... [LABELS ...] [THREADED]): one gtest program per library,
# registered with ctest. THREADED: the program's code runs threads, so its tests carry the label
# "threaded" and podrix_threaded_tests builds it (./dev tsan runs them under ThreadSanitizer).
function(podrix_test name)
  if(NOT PODRIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "THREADED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(labels ${name} ${A_LABELS})
  if(A_THREADED)
    list(APPEND labels threaded)
    add_dependencies(podrix_threaded_tests ${name})
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE PODRIX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
                                             PODRIX_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  podrix_warnings(${name})
  # Each test carries its program's name as a label, so a build can run one program's tests, and
  # the labels given. Set by a file ctest reads after the discovered tests: a list given to
  # gtest_discover_tests' PROPERTIES keeps only its first element.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file} "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# podrix_fuzzer(name SOURCE file LIBS ...): a libFuzzer target, built only in the fuzz build.
function(podrix_fuzzer name)
  if(NOT PODRIX_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCE})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  if(NOT TARGET podrix_fuzzers)
    add_custom_target(podrix_fuzzers)
  endif()
  add_dependencies(podrix_fuzzers ${name})
endfunction()

# podrix_bench(name SOURCES ... LIBS ...): a Google Benchmark program.
function(podrix_bench name)
  if(NOT PODRIX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark_main)
  podrix_warnings(${name})
endfunction()

# podrix_component(name [DIR dir] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [TEST_LIBS ...] [THREADED])
# One library from <dir>/*.cpp, its gtest program from <dir>/tests/*.cpp and one fuzz target per
# <dir>/fuzz/*.cpp, so adding a file never means editing a shared list.
function(podrix_component name)
  cmake_parse_arguments(A "THREADED" "DIR" "PUBLIC_LIBS;PRIVATE_LIBS;TEST_LIBS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${A_DIR}/*.cpp)
  podrix_library(${name} SOURCES ${sources} PUBLIC_LIBS ${A_PUBLIC_LIBS} PRIVATE_LIBS ${A_PRIVATE_LIBS})
  file(GLOB tests CONFIGURE_DEPENDS ${A_DIR}/tests/*.cpp)
  if(tests)
    set(threaded)
    if(A_THREADED)
      set(threaded THREADED)
    endif()
    podrix_test(${name}_tests SOURCES ${tests} LIBS ${name} ${A_TEST_LIBS} ${threaded})
  endif()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${A_DIR}/fuzz/*.cpp)
  foreach(f ${fuzzers})
    get_filename_component(base ${f} NAME_WE)
    podrix_fuzzer(fuzz_${base} SOURCE ${f} LIBS ${name} ${A_TEST_LIBS})
  endforeach()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(podrix_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
