# Project-wide compile settings, the precompiled header and the helpers that
# every subsystem folder uses to declare its library and its test program.

# Settings that every target shares, so that the precompiled header can be reused.
add_library(sarvel_options INTERFACE)
target_compile_definitions(sarvel_options INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601
  $<$<CONFIG:Debug>:SARVEL_DEBUG>)
target_compile_options(sarvel_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>)
target_link_libraries(sarvel_options INTERFACE sarvel_boost sarvel_openssl)
target_include_directories(sarvel_options INTERFACE ${PROJECT_SOURCE_DIR})

# The heavy Boost headers are parsed once per build, not once per source.
add_library(sarvel_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_stub.cpp)
target_link_libraries(sarvel_pch PUBLIC sarvel_options sarvel_openssl)
target_precompile_headers(sarvel_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sarvel_pch.hpp)

function(sarvel_use_pch target)
  target_precompile_headers(${target} REUSE_FROM sarvel_pch)
endfunction()

# sarvel_library(name SOURCES ... [LIBS ...]): one static library per subsystem folder.
function(sarvel_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC sarvel_options ${L_LIBS})
  sarvel_use_pch(${name})
endfunction()

# sarvel_test(name SOURCES ... [LIBS ...] [NEEDS_DISPLAY] [TIMEOUT s]): one GoogleTest
# program per subsystem, run under Wine by ctest.
function(sarvel_test name)
  cmake_parse_arguments(T "NEEDS_DISPLAY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sarvel_options ${T_LIBS} sarvel_test_support GTest::gmock)
  sarvel_use_pch(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_NEEDS_DISPLAY)
    add_test(NAME ${name} COMMAND ${SARVEL_WITH_XVFB} ${SARVEL_WINE_RUN} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()

# sarvel_program(name SOURCES ... [LIBS ...]): a console tool or benchmark.
function(sarvel_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE sarvel_options ${P_LIBS})
  sarvel_use_pch(${name})
endfunction()

# sarvel_link_optional(target dep...): links the deps that exist as targets once
# the whole tree is read, so folders can depend on each other in any order.
function(sarvel_link_optional target)
  foreach(dep IN LISTS ARGN)
    # Deferred arguments are expanded when the call runs: bake the values in now.
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _sarvel_link_if_target [[${target}]] [[${dep}]])")
  endforeach()
endfunction()

function(_sarvel_link_if_target target dep)
  if(TARGET ${target} AND TARGET ${dep})
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE ${dep})
    else()
      target_link_libraries(${target} PUBLIC ${dep})
    endif()
  endif()
endfunction()
