# Shared part of the mingw-w64 cross toolchains (posix thread model).
# The including file sets SARVEL_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SARVEL_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SARVEL_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SARVEL_TRIPLE}-windres)
set(CMAKE_AR ${SARVEL_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SARVEL_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Only the cross root and the dependency prefix are searched; the host's
# /usr/include must never leak into a Windows build.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${SARVEL_TRIPLE})
if(DEFINED ENV{SARVEL_DEPS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{SARVEL_DEPS_PREFIX})
endif()
if(SARVEL_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${SARVEL_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
