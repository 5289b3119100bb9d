# Shared helpers for the project's CMake files.

# zan_warnings(target): our warning set on one of our own targets.
function(zan_warnings target)
  target_compile_options(${target} PRIVATE ${ZAN_WARNINGS})
endfunction()

# A few source files to one compile, for every target: most of a build's
# time goes into the same standard and platform headers, parsed again for
# each file. Names at file scope (in an anonymous namespace too) must then
# differ across a target's files; OFF compiles file by file.
set(ZAN_UNITY_BATCH 16 CACHE STRING "Source files compiled together as one (OFF: none)")
if(NOT ZAN_UNITY_BATCH STREQUAL "OFF")
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${ZAN_UNITY_BATCH})
  # A class of a source file with a member of a type local to that file is
  # fine; included into a unity file GCC takes the source for a header.
  list(APPEND ZAN_WARNINGS $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endif()
set(ZAN_TEST_UNITY_BATCH 12 CACHE STRING "Test files compiled together as one (0: a whole test folder)")

# zan_test_compile(target): test code is built for the time it takes to
# build, not for speed: unoptimised (the code under test keeps the build's
# own level), which takes a test file about 40% less time to compile than
# -O1. GCC 12 reports copies inside std::string and std::optional that
# cannot happen when it optimises test code (as in the sanitizer builds);
# the code under test keeps those warnings.
function(zan_test_compile target)
  zan_test_flags(${target})
  # Twelve test files to one compile: each compile repeats the headers of
  # the code under test and the instantiations the files share (about 13%
  # less than six to one; a whole folder to one takes longer again, GCC
  # slowing on very large files). Names at file scope (in an
  # anonymous namespace too) must then differ across a test folder's files;
  # ZAN_TEST_UNITY_BATCH=0 compiles each folder as one file to check that.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZAN_TEST_UNITY_BATCH})
  target_precompile_headers(${target} REUSE_FROM zan_test_pch)
endfunction()

# The compile options of all test code. Test code is position independent
# throughout (the targets that link Qt need it), so that one precompiled
# header, made with exactly these options, serves every test target.
function(zan_test_flags target)
  target_compile_options(${target} PRIVATE
                         $<$<COMPILE_LANGUAGE:CXX>:-O0 -fPIC -Wno-array-bounds -Wno-stringop-overflow -Wno-maybe-uninitialized>)
  # In the address sanitizer build the sanitizers are there for the code
  # under test, which keeps them all. Test code keeps the address checks
  # (its buffers and the heap are checked wherever the code under test
  # touches them) but not the undefined-behaviour checks nor the poisoning
  # of a block's variables when the block ends: instrumented for those,
  # the test framework's assertions take more than twice as long to build.
  if(ZAN_SANITIZE STREQUAL "asan")
    target_compile_options(${target} PRIVATE
                           $<$<COMPILE_LANGUAGE:CXX>:-fno-sanitize=undefined -fno-sanitize-address-use-after-scope>)
  endif()
endfunction()

# The test framework's header and the standard headers most tests read,
# parsed once per build instead of once per test compile (where they took
# about a quarter of the time). GCC takes a precompiled header only when it
# is used with the options it was made with: -Winvalid-pch with -Werror
# fails a test target whose options drift from these.
add_executable(zan_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch_main.cpp)
set_target_properties(zan_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
target_link_libraries(zan_test_pch PRIVATE GTest::gtest Threads::Threads)
zan_warnings(zan_test_pch)
zan_test_flags(zan_test_pch)
target_precompile_headers(zan_test_pch PRIVATE
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <thread> <unordered_map> <vector>)

# zan_test_dir(NAME name DIR dir LIBS libs...): one GoogleTest executable from
# every *.cpp in dir, registered with CTest test by test, with the shared test
# helpers (zan_test_support). Tests run with the install folder in
# ZAN_INSTALL_DIR so they can copy it to a temporary folder. ENV adds
# variables to the tests' environment.
function(zan_test_dir)
  cmake_parse_arguments(T "" "NAME;DIR" "LIBS;ENV" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${T_NAME} ${_srcs})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZAN_TEST_BIN_DIR}
                        BUILD_RPATH "${ZAN_INSTALL_DIR}")
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zan_test_support GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE ZAN_INSTALL_DIR="${ZAN_INSTALL_DIR}"
                             ZAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZAN_TEST_BIN_DIR="${ZAN_TEST_BIN_DIR}")
  zan_warnings(${T_NAME})
  zan_test_compile(${T_NAME})
  set(_env "ZAN_INSTALL_DIR=${ZAN_INSTALL_DIR}")
  if(T_ENV)
    list(APPEND _env ${T_ENV})
  endif()
  zan_register_suites(${T_NAME} ENV ${_env})
endfunction()

# zan_register_suites(target [PREFIX prefix] ENV vars...): one CTest test per
# GoogleTest suite of the test executable, named <prefix><suite>, found when
# the executable is built. A suite runs in one process: a process start
# costs more than most tests under the sanitizers, and every suite also
# passes run whole.
function(zan_register_suites target)
  cmake_parse_arguments(R "" "PREFIX" "ENV" ${ARGN})
  # The suites that run longest under ThreadSanitizer start first, longest
  # first, so that a run on two cores does not end waiting on one of them
  # alone: suite=seconds as they took there. (A build that has run its tests
  # once orders them by what they took.)
  set(_long ConcurrencyTest=60 DialerRoadInProcess=40 module.Rsa=37 ApiTest=36 PairsTest=33 PipRoad=32
      MbxFaultTest=30 CoreTest=27 module.BigNumPython=24 GuiRoad=20 LoginTest=19 DigestTest=19
      DTSilenceTest=18 PipDialRoad=18 DTDriverTest=17 CertificateLogonTest=16 BigNumPython=15
      Masc/MobitexRoad=14 Render=13 DialerRoad=12 States/ModuleStateTable=11)
  set(_list "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${_list}
                             -P ${CMAKE_SOURCE_DIR}/cmake/zan_list_suites.cmake
                     BYPRODUCTS ${_list} VERBATIM)
  string(REPLACE ";" "\\;" _env "${R_ENV}")
  file(GENERATE OUTPUT ${_include} CONTENT
"if(EXISTS \"${_list}\")
  include(\"${_list}\")
  set(_long \"${_long}\")
  foreach(_suite IN LISTS ZAN_SUITES)
    add_test(\"${R_PREFIX}\${_suite}\" \"$<TARGET_FILE:${target}>\" \"--gtest_filter=\${_suite}.*\")
    set_tests_properties(\"${R_PREFIX}\${_suite}\" PROPERTIES TIMEOUT 900
                         WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\" ENVIRONMENT \"${_env}\")
    foreach(_entry IN LISTS _long)
      if(_entry MATCHES \"^(.*)=([0-9]+)\$\" AND CMAKE_MATCH_1 STREQUAL \"${R_PREFIX}\${_suite}\")
        set_tests_properties(\"${R_PREFIX}\${_suite}\" PROPERTIES COST \${CMAKE_MATCH_2})
      endif()
    endforeach()
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# zan_driver_objects(name SOURCES sources... LIBS libs...): a driver's
# sources as an object library, compiled once for its plug-in and its tests,
# seeing the driver's folder and the shared driver headers.
function(zan_driver_objects name)
  cmake_parse_arguments(O "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${O_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/frame)
  target_link_libraries(${name} PUBLIC ${O_LIBS})
  zan_warnings(${name})
endfunction()

# zan_plugin(name sources...): a module loaded by name, built as <name>.so in
# the install folder.
function(zan_plugin name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "")
  zan_warnings(${name})
endfunction()

# zan_test_program(NAME name SOURCES srcs... LIBS libs... FOR test_target):
# a program that tests start as a separate process, built into the test
# binary folder and built before the test executable that starts it.
function(zan_test_program)
  cmake_parse_arguments(P "" "NAME;FOR" "SOURCES;LIBS" ${ARGN})
  add_executable(${P_NAME} ${P_SOURCES})
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZAN_TEST_BIN_DIR}
                        BUILD_RPATH "${ZAN_INSTALL_DIR}")
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS} zan_test_support)
  zan_warnings(${P_NAME})
  if(P_FOR AND TARGET ${P_FOR})
    add_dependencies(${P_FOR} ${P_NAME})
  endif()
endfunction()
