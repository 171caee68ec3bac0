# Imported third-party libraries, all from the cross-built dependency prefix
# (tools/bootstrap) or the mingw-w64 root.
if(NOT SARVEL_DEPS_PREFIX)
  message(FATAL_ERROR "SARVEL_DEPS_PREFIX is not set: run tools/bootstrap (make build does)")
endif()
list(APPEND CMAKE_PREFIX_PATH ${SARVEL_DEPS_PREFIX})

# Boost is imported by hand: its per-library CMake packages re-resolve their
# dependency graph on every find_package and made configuring take minutes.
# Static libraries, in link order (users before what they use).
set(SARVEL_BOOST_LIBS program_options iostreams serialization wserialization filesystem thread random
    date_time chrono container atomic exception)
# zlib: the static archive, never the import library of its DLL.
find_library(SARVEL_ZLIB libz.a REQUIRED)
add_library(ZLIB::ZLIB INTERFACE IMPORTED)
target_link_libraries(ZLIB::ZLIB INTERFACE ${SARVEL_ZLIB})

add_library(sarvel_boost INTERFACE)
target_include_directories(sarvel_boost SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include)
foreach(lib IN LISTS SARVEL_BOOST_LIBS)
  find_library(SARVEL_BOOST_${lib} libboost_${lib}.a PATHS ${SARVEL_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
  if(lib STREQUAL "iostreams")
    # Its gzip filter needs zlib after it on the link line, wherever else zlib appears.
    add_library(sarvel_boost_iostreams STATIC IMPORTED)
    set_target_properties(sarvel_boost_iostreams PROPERTIES IMPORTED_LOCATION ${SARVEL_BOOST_${lib}}
                          INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
    target_link_libraries(sarvel_boost INTERFACE sarvel_boost_iostreams)
  else()
    target_link_libraries(sarvel_boost INTERFACE ${SARVEL_BOOST_${lib}})
  endif()
endforeach()
target_compile_definitions(sarvel_boost INTERFACE
  BOOST_ALL_NO_LIB BOOST_THREAD_USE_LIB BOOST_BIND_GLOBAL_PLACEHOLDERS BOOST_FILESYSTEM_VERSION=3)

target_link_libraries(sarvel_boost INTERFACE ZLIB::ZLIB ws2_32 mswsock bcrypt synchronization)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${SARVEL_DEPS_PREFIX})
find_package(OpenSSL 3.0 REQUIRED)
add_library(sarvel_openssl INTERFACE)
target_link_libraries(sarvel_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto crypt32 ws2_32 user32 advapi32)


find_library(SARVEL_PROTOBUF_LITE protobuf-lite PATHS ${SARVEL_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(sarvel_protobuf_lite INTERFACE)
target_include_directories(sarvel_protobuf_lite SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include)
target_link_libraries(sarvel_protobuf_lite INTERFACE ${SARVEL_PROTOBUF_LITE})
find_program(SARVEL_PROTOC protoc REQUIRED)

find_library(SARVEL_UTF8PROC utf8proc PATHS ${SARVEL_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(sarvel_utf8proc INTERFACE)
target_include_directories(sarvel_utf8proc SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include)
target_compile_definitions(sarvel_utf8proc INTERFACE UTF8PROC_STATIC)
target_link_libraries(sarvel_utf8proc INTERFACE ${SARVEL_UTF8PROC})

find_library(SARVEL_MINIZIP minizip PATHS ${SARVEL_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(sarvel_minizip INTERFACE)
target_include_directories(sarvel_minizip SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include/minizip)
target_link_libraries(sarvel_minizip INTERFACE ${SARVEL_MINIZIP} ZLIB::ZLIB)

# JPEG decoding at a reduced scale for the previews.
find_library(SARVEL_JPEG libjpeg.a PATHS ${SARVEL_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(sarvel_jpeg INTERFACE)
target_include_directories(sarvel_jpeg SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include)
target_link_libraries(sarvel_jpeg INTERFACE ${SARVEL_JPEG})

# The allocator behind operator new and OpenSSL (core/util/allocator_mimalloc.cpp).
find_library(SARVEL_MIMALLOC mimalloc-static PATHS ${SARVEL_DEPS_PREFIX}/lib NO_DEFAULT_PATH REQUIRED)
add_library(sarvel_mimalloc INTERFACE)
target_include_directories(sarvel_mimalloc SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include)
target_link_libraries(sarvel_mimalloc INTERFACE ${SARVEL_MIMALLOC} psapi shell32 user32 advapi32 bcrypt)

add_library(sarvel_websocketpp INTERFACE)
target_include_directories(sarvel_websocketpp SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include)
target_link_libraries(sarvel_websocketpp INTERFACE sarvel_boost sarvel_openssl)

# GoogleTest from the Debian source package, built with the cross compiler.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
