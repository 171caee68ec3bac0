# Imported third-party libraries, all from the cross-built dependency prefix
# (tools/bootstrap) or the mingw-w64 root.
if(NOT SARVEL_DEPS_PREFIX)
  message(FATAL_ERROR "SARVEL_DEPS_PREFIX is not set: run tools/bootstrap (make build does)")
endif()
list(APPEND CMAKE_PREFIX_PATH ${SARVEL_DEPS_PREFIX})

set(SARVEL_BOOST_COMPILED system thread filesystem regex iostreams serialization date_time locale random chrono atomic)
set(SARVEL_BOOST_HEADER_ONLY asio beast property_tree uuid format optional variant function bind smart_ptr
    multi_index algorithm crc endian scope_exit signals2 lexical_cast tokenizer circular_buffer process)
add_library(sarvel_boost INTERFACE)
foreach(lib IN LISTS SARVEL_BOOST_COMPILED SARVEL_BOOST_HEADER_ONLY)
  find_package(boost_${lib} 1.81.0 EXACT CONFIG REQUIRED)
  target_link_libraries(sarvel_boost INTERFACE Boost::${lib})
endforeach()
target_compile_definitions(sarvel_boost INTERFACE
  BOOST_ALL_NO_LIB BOOST_ASIO_NO_DEPRECATED_OFF BOOST_BIND_GLOBAL_PLACEHOLDERS
  BOOST_FILESYSTEM_VERSION=3 BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(sarvel_boost INTERFACE ws2_32 mswsock bcrypt)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(OPENSSL_ROOT_DIR ${SARVEL_DEPS_PREFIX})
find_package(OpenSSL 3.0 REQUIRED)
add_library(sarvel_openssl INTERFACE)
target_link_libraries(sarvel_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto crypt32 ws2_32 user32 advapi32)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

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

add_library(sarvel_websocketpp INTERFACE)
target_include_directories(sarvel_websocketpp SYSTEM INTERFACE ${SARVEL_DEPS_PREFIX}/include)
target_link_libraries(sarvel_websocketpp INTERFACE sarvel_boost sarvel_openssl)

# GoogleTest from the Debian source package, built with the cross compiler.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
