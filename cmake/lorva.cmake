# lorva_light_optimisation(<target>)
# Test code itself (not the libraries under test) needs no full optimisation
# in the release build; -O1 compiles it much faster. Nor does it need debug
# information there: a failing case is read again in the sanitizer build.
function(lorva_light_optimisation target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O1 -g0)
  endif()
endfunction()

# lorva_test_infrastructure(<target>)
# The test service and the helpers shared by tests are not what the tests
# check: lightly optimised in the release build, and left uninstrumented in
# the sanitizer build (their heavy templates compile several times faster).
function(lorva_test_infrastructure target)
  lorva_light_optimisation(${target})
  if(LORVA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# lorva_use_test_pch(<target>)
# GoogleTest, GoogleMock and nlohmann/json take several seconds to parse in
# every test file; all test executables share one precompiled header of them,
# built once. A file whose flags differ from the header's still compiles: GCC
# then reads the headers themselves.
function(lorva_use_test_pch target)
  if(NOT TARGET lorva_test_pch)
    find_package(nlohmann_json REQUIRED)
    add_library(lorva_test_pch OBJECT "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
    target_link_libraries(lorva_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
    target_precompile_headers(lorva_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
    lorva_light_optimisation(lorva_test_pch)
    # The header is only valid for code compiled as it was: test executables
    # and this library both keep the compiler's default code model.
    set_target_properties(lorva_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  endif()
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_precompile_headers(${target} REUSE_FROM lorva_test_pch)
endfunction()

# lorva_add_test(<name> SOURCES <files…> LIBS <targets…> [LABELS <labels…>]
#                [RESOURCE_LOCK <resources…>])
# A GoogleTest executable whose cases are registered with ctest one by one.
# Cases that share a resource (such as the sound server's default devices)
# never run at the same time under ctest -j.
function(lorva_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  lorva_light_optimisation(${name})
  lorva_use_test_pch(${name})
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Adds every direct child folder of the current one that has a CMakeLists.txt,
# so that modules join the build without editing their parent.
function(lorva_add_child_modules)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    # fuzz/ folders belong to the fuzz build, which adds them itself.
    get_filename_component(child_name "${child}" NAME)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt" AND NOT child_name STREQUAL "fuzz")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()
