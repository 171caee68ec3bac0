# Test programs are Windows executables: ctest runs them under Wine, in a
# private prefix inside the build folder, and gives windowed tests a display.
enable_testing()
set(SARVEL_WINE_RUN_SCRIPT ${PROJECT_SOURCE_DIR}/tools/wine-run)
set(SARVEL_WINE_RUN ${SARVEL_WINE_RUN_SCRIPT})
set(SARVEL_WITH_XVFB ${PROJECT_SOURCE_DIR}/tools/with-xvfb)
set(SARVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SARVEL_WINE_ARCH win64)
else()
  set(SARVEL_WINE_ARCH win32)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env SARVEL_WINEPREFIX=${SARVEL_WINEPREFIX} SARVEL_WINE_ARCH=${SARVEL_WINE_ARCH} ${SARVEL_WINE_RUN})
set(SARVEL_WINE_RUN ${CMAKE_COMMAND} -E env SARVEL_WINEPREFIX=${SARVEL_WINEPREFIX} SARVEL_WINE_ARCH=${SARVEL_WINE_ARCH} ${SARVEL_WINE_RUN})
