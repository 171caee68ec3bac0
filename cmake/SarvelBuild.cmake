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
# Unity batches include their sources by absolute path: __FILE__ (in test and
# Boost macros) and the debug information would name the clone's folder, so
# that no other clone hits the cache, and a hit would name a folder that may be
# gone. Paths are written relative to the build folder instead, as the cache
# already writes those of the sources it compiles.
file(RELATIVE_PATH _sarvel_source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" _sarvel_source_from_build "${_sarvel_source_from_build}")
if(_sarvel_source_from_build STREQUAL "")
  set(_sarvel_source_from_build .)
endif()
# The build folder's map last: GCC takes the last that matches, and the build
# folder is usually inside the source folder.
target_compile_options(sarvel_options INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=${_sarvel_source_from_build}/>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>)
target_link_libraries(sarvel_options INTERFACE sarvel_boost sarvel_openssl)
target_include_directories(sarvel_options INTERFACE ${PROJECT_SOURCE_DIR})

# A precompiled header of the heavy Boost headers, reused by every target, so
# that every unit starts with the same headers in the same order. Measured cold
# at two jobs with unity batches it neither saves nor costs compile time; without
# it the emulator's sources, which included standard headers before Asio,
# crashed in the tests. OFF builds without it, to measure again.
option(SARVEL_USE_PCH "Reuse one precompiled header in every target" ON)
if(SARVEL_USE_PCH)
  add_library(sarvel_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_stub.cpp)
  target_link_libraries(sarvel_pch PUBLIC sarvel_options sarvel_openssl)
  target_precompile_headers(sarvel_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sarvel_pch.hpp)
  # Writes the header's checksum beside the .gch, which the cache hashes for
  # the units that use it (CCACHE_PCH_EXTSUM).
  set_target_properties(sarvel_pch PROPERTIES CXX_COMPILER_LAUNCHER
    "${PROJECT_SOURCE_DIR}/tools/pch-compile;${PROJECT_SOURCE_DIR};${PROJECT_BINARY_DIR};${SARVEL_CCACHE};--")
  add_test(NAME build_pch_checksum
    COMMAND ${PROJECT_SOURCE_DIR}/tools/pch-compile-test ${CMAKE_CXX_COMPILER} ${SARVEL_CCACHE})
endif()

function(sarvel_use_pch target)
  if(SARVEL_USE_PCH)
    target_precompile_headers(${target} REUSE_FROM sarvel_pch)
  endif()
endfunction()

# Sources of one target compile in batches (unity builds): the headers every
# source includes are parsed and their templates instantiated once a batch.
set(SARVEL_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")

function(_sarvel_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SARVEL_UNITY_BATCH})
endfunction()

# Test programs, benchmarks, probes and test equipment ship nowhere: without
# debug information (most of their size) they compile and link in far less
# time. ON keeps it, for a debugger.
option(SARVEL_TEST_DEBUG_INFO "Debug information in what does not ship" OFF)
function(_sarvel_no_ship target)
  if(NOT SARVEL_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -Wl,--strip-debug)
    endif()
  endif()
endfunction()

# Everything that proves the product builds and links: its libraries and
# programs, without the test programs, benchmarks and test equipment.
function(_sarvel_product target)
  set_property(GLOBAL APPEND PROPERTY SARVEL_PRODUCT_TARGETS ${target})
endfunction()

# sarvel_library(name SOURCES ... [LIBS ...] [TEST_EQUIPMENT]): one static library
# per subsystem folder (two where a folder spans two layers, see tools/layers.txt).
function(sarvel_library name)
  cmake_parse_arguments(L "TEST_EQUIPMENT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_link_libraries(${name} PUBLIC sarvel_options ${L_LIBS})
  sarvel_use_pch(${name})
  _sarvel_unity(${name})
  if(L_TEST_EQUIPMENT)
    _sarvel_no_ship(${name})
  else()
    _sarvel_product(${name})
  endif()
endfunction()

# sarvel_test(name SOURCES ... [LIBS ...] [NEEDS_DISPLAY] [TIMEOUT s] [SHARDS n]
#             [DPI d] [WINDOWS_VERSION v...]): one GoogleTest program per subsystem, run
# under Wine by ctest; SHARDS splits a slow program into n ctest entries that run
# its tests side by side. DPI adds the entry <name>.dpi<d>, the same program in a
# prefix of its own whose screen has d DPI ("LogPixels"). WINDOWS_VERSION adds,
# for each version v given, <name>.<v>: a copy of the program named <name>_<v>.exe,
# to which Wine reports that Windows version (winxp, vista, win7, win8, win81,
# win10: Wine's "AppDefaults"). PREFIX p
# runs the program's entries (but the DPI one) one at a time in a prefix of
# their own, <prefix>-p, whose user folders no other test program touches.
# WATCHES runs each entry in a prefix of its own, <prefix>-<entry>, side by
# side: with several busy programs on one Wine server a change deep below a
# watched tree is now and then never reported, so a program whose tests wait
# for change notices has a server to itself.
# How an entry of sarvel_test starts its program in a prefix: a windowed one
# through its display lane (tools/display-lane), which names the prefix; SHARED
# is 1 for the main prefix. The program and its arguments follow.
macro(_sarvel_runner var entry_prefix shared)
  if(T_NEEDS_DISPLAY)
    set(${var} ${SARVEL_DISPLAY_LANE} ${entry_prefix} ${shared}
      ${CMAKE_COMMAND} -E env SARVEL_WINE_ARCH=${SARVEL_WINE_ARCH})
  else()
    set(${var} ${CMAKE_COMMAND} -E env SARVEL_WINEPREFIX=${entry_prefix} SARVEL_WINE_ARCH=${SARVEL_WINE_ARCH})
  endif()
endmacro()
macro(_sarvel_display_lane test_name)
  if(T_NEEDS_DISPLAY)
    set_tests_properties(${test_name} PROPERTIES RESOURCE_GROUPS "displays:1")
  endif()
endmacro()

function(sarvel_test name)
  cmake_parse_arguments(T "NEEDS_DISPLAY;WATCHES" "TIMEOUT;SHARDS;DPI;PREFIX" "SOURCES;LIBS;WINDOWS_VERSION" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE sarvel_options ${T_LIBS} sarvel_test_support GTest::gmock)
  # Windowed tests carry the program's resources, so that they see the same
  # manifest (Common Controls 6, DPI awareness, Windows versions) and icons.
  if(T_NEEDS_DISPLAY)
    target_link_libraries(${name} PRIVATE app_resources)
    # They hold the string table already: the text lookup adds it to the others.
    set_target_properties(${name} PROPERTIES SARVEL_PROGRAM_RESOURCES ON)
  endif()
  sarvel_use_pch(${name})
  _sarvel_unity(${name})
  _sarvel_no_ship(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()

  # Windowed entries take a display lane each (tools/display-lane): the Wine
  # servers of two prefixes on one display take the input focus from each
  # other's windows.
  set(locks "")
  if(T_PREFIX)
    list(APPEND locks ${SARVEL_WINEPREFIX}-${T_PREFIX})
  endif()
  set(prefix ${SARVEL_WINEPREFIX})
  if(T_PREFIX)
    set(prefix ${SARVEL_WINEPREFIX}-${T_PREFIX})
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test_name ${name})
    if(T_SHARDS GREATER 1)
      set(test_name ${name}.${shard})
    endif()
    if(T_WATCHES)
      _sarvel_runner(run ${SARVEL_WINEPREFIX}-${test_name} 0)
      add_test(NAME ${test_name} COMMAND ${run} ${SARVEL_WINE_RUN_SCRIPT} $<TARGET_FILE:${name}>)
    elseif(T_PREFIX)
      _sarvel_runner(run ${prefix} 0)
      add_test(NAME ${test_name} COMMAND ${run} ${SARVEL_WINE_RUN_SCRIPT} $<TARGET_FILE:${name}>)
    elseif(T_NEEDS_DISPLAY)
      _sarvel_runner(run ${prefix} 1)
      add_test(NAME ${test_name} COMMAND ${run} ${SARVEL_WINE_RUN_SCRIPT} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${test_name} COMMAND ${name})
    endif()
    set_tests_properties(${test_name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    _sarvel_display_lane(${test_name})
    if(locks)
      set_tests_properties(${test_name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
    if(T_SHARDS GREATER 1)
      set_tests_properties(${test_name} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endif()
  endforeach()
  if(T_DPI)
    # The DPI prefix is shared by the DPI entries of the programs that share the
    # main prefix; a program with a prefix of its own has one at that DPI too,
    # or the sync folder and settings another program left there meet its run.
    set(dpi_prefix ${SARVEL_WINEPREFIX}-dpi${T_DPI})
    if(T_PREFIX)
      set(dpi_prefix ${SARVEL_WINEPREFIX}-${T_PREFIX}-dpi${T_DPI})
    endif()
    _sarvel_runner(run ${dpi_prefix} 0)
    add_test(NAME ${name}.dpi${T_DPI}
      COMMAND ${run} SARVEL_WINE_DPI=${T_DPI} ${SARVEL_WINE_RUN_SCRIPT} $<TARGET_FILE:${name}>)
    set_tests_properties(${name}.dpi${T_DPI} PROPERTIES TIMEOUT ${T_TIMEOUT}
      RESOURCE_LOCK "${locks};${dpi_prefix}")
    _sarvel_display_lane(${name}.dpi${T_DPI})
  endif()
  foreach(version ${T_WINDOWS_VERSION})
    set(copy ${name}_${version}.exe)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${copy} VERBATIM)
    if(T_PREFIX)
      _sarvel_runner(run ${prefix} 0)
    else()
      _sarvel_runner(run ${prefix} 1)
    endif()
    add_test(NAME ${name}.${version}
      COMMAND ${run} SARVEL_WINE_APPDEFAULTS=${copy}=${version} ${SARVEL_WINE_RUN_SCRIPT} $<TARGET_FILE_DIR:${name}>/${copy})
    set_tests_properties(${name}.${version} PROPERTIES TIMEOUT ${T_TIMEOUT})
    _sarvel_display_lane(${name}.${version})
    if(locks)
      set_tests_properties(${name}.${version} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
  endforeach()
endfunction()

# sarvel_program(name SOURCES ... [LIBS ...] [PRODUCT]): a console tool or
# benchmark; PRODUCT marks a program that ships.
function(sarvel_program name)
  cmake_parse_arguments(P "PRODUCT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE sarvel_options ${P_LIBS})
  sarvel_use_pch(${name})
  _sarvel_unity(${name})
  if(P_PRODUCT)
    _sarvel_product(${name})
  else()
    _sarvel_no_ship(${name})
  endif()
endfunction()
