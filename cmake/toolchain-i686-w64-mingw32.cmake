# The product's toolchain: 32-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SARVEL_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
