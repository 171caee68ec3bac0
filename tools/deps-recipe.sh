# Cross-build recipes of the third-party libraries. Sourced by tools/bootstrap;
# the hash of this file and of the toolchain file names the dependency prefix,
# so any change here builds a fresh prefix.
#
# Each function runs in $SRC (the unpacked Debian sources) and installs into $PREFIX.

# TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) is set by the caller.
DEB_SOURCES="boost1.81 openssl protobuf utf8proc minizip mimalloc libjpeg-turbo"
# The libraries the program uses; the compiled ones among them (and what they
# need: chrono, atomic, container, exception) are all that Boost builds.
# The rest are header-only and cost only their install.
BOOST_LIBS="asio;beast;system;thread;filesystem;regex;iostreams;serialization;property_tree;date_time;uuid;format;random;optional;variant;function;bind;smart_ptr;multi_index;algorithm;crc;endian;scope_exit;signals2;lexical_cast;tokenizer;circular_buffer;unordered;program_options"

cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_COMPILER_LAUNCHER= "$@"
}

build_boost() {
  local src; src=$(ls -d "$SRC"/boost1.81-*/ | head -1)
  cmake_cross -S "$src" -B "$SRC/build-boost" \
    -DBOOST_INCLUDE_LIBRARIES="$BOOST_LIBS" \
    -DBOOST_IOSTREAMS_ENABLE_BZIP2=OFF -DBOOST_IOSTREAMS_ENABLE_LZMA=OFF \
    -DBOOST_IOSTREAMS_ENABLE_ZSTD=OFF -DBOOST_LOCALE_ENABLE_ICU=OFF \
    -DBOOST_LOCALE_ENABLE_ICONV=OFF -DBOOST_INSTALL_LAYOUT=system
  cmake --build "$SRC/build-boost"
  cmake --install "$SRC/build-boost"
}

build_openssl() {
  local OPENSSL_TARGET=mingw
  [ "$TRIPLE" = x86_64-w64-mingw32 ] && OPENSSL_TARGET=mingw64
  local src; src=$(ls -d "$SRC"/openssl-*/ | head -1)
  # Debian's sources make the 32-bit perlasm output position-independent
  # (GOT relocations, for ELF shared objects), which COFF cannot hold: the
  # 32-bit build takes that patch back and keeps its assembly.
  if [ "$TRIPLE" = i686-w64-mingw32 ] && [ -f "$src/debian/patches/pic.patch" ]; then
    (cd "$src" && patch -R -p1 -s <debian/patches/pic.patch)
  fi
  (cd "$src" && ./Configure "$OPENSSL_TARGET" no-shared no-pic no-tests \
      --cross-compile-prefix=$TRIPLE- --prefix="$PREFIX" --libdir=lib \
    && make -j"$JOBS" build_libs && make install_dev)
}

build_protobuf() {
  local src; src=$(ls -d "$SRC"/protobuf-*/ | head -1)
  local dir="$src"; [ -f "$src/CMakeLists.txt" ] || dir="$src/cmake"
  cmake_cross -S "$dir" -B "$SRC/build-protobuf" -Dprotobuf_BUILD_TESTS=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
    -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_EXAMPLES=OFF
  cmake --build "$SRC/build-protobuf" --target libprotobuf-lite
  # Only the lite runtime is needed: install it and the headers by hand.
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  cp "$SRC/build-protobuf/libprotobuf-lite.a" "$PREFIX/lib/"
  (cd "$src/src" && find google -name '*.h' -o -name '*.inc' | cpio -pdm --quiet "$PREFIX/include")
}

build_utf8proc() {
  local src; src=$(ls -d "$SRC"/utf8proc-*/ | head -1)
  cmake_cross -S "$src" -B "$SRC/build-utf8proc" -DUTF8PROC_ENABLE_TESTING=OFF
  cmake --build "$SRC/build-utf8proc"
  cmake --install "$SRC/build-utf8proc"
}

build_minizip() {
  local src; src=$(ls -d "$SRC"/minizip-*/ | head -1)
  local obj="$SRC/build-minizip"; mkdir -p "$obj" "$PREFIX/include/minizip" "$PREFIX/lib"
  local f
  for f in ioapi zip unzip iowin32; do
    $TRIPLE-gcc-posix -O2 -c "$src/$f.c" -o "$obj/$f.o" -I"$src" -DNOCRYPT
  done
  $TRIPLE-ar rcs "$PREFIX/lib/libminizip.a" "$obj"/*.o
  cp "$src"/ioapi.h "$src"/zip.h "$src"/unzip.h "$src"/iowin32.h "$PREFIX/include/minizip/"
}

build_mimalloc() {
  local src; src=$(ls -d "$SRC"/mimalloc-*/ | head -1)
  # The static library alone: the program routes operator new and OpenSSL to
  # it itself, and the C runtime's malloc stays as it is.
  cmake_cross -S "$src" -B "$SRC/build-mimalloc" -DMI_BUILD_SHARED=OFF -DMI_BUILD_OBJECT=OFF \
    -DMI_BUILD_TESTS=OFF -DMI_OVERRIDE=OFF -DMI_INSTALL_TOPLEVEL=ON
  cmake --build "$SRC/build-mimalloc"
  cmake --install "$SRC/build-mimalloc"
}

build_libjpeg_turbo() {
  local src; src=$(ls -d "$SRC"/libjpeg-turbo-*/ | head -1)
  # The static decoding library alone, with its SIMD code (NASM): previews
  # decode JPEGs at a reduced scale with it. No programs, no TurboJPEG layer.
  cmake_cross -S "$src" -B "$SRC/build-libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
  cmake --build "$SRC/build-libjpeg-turbo" --target jpeg-static
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  cp "$SRC/build-libjpeg-turbo/libjpeg.a" "$PREFIX/lib/"
  cp "$src"/jpeglib.h "$src"/jmorecfg.h "$src"/jerror.h "$SRC/build-libjpeg-turbo/jconfig.h" "$PREFIX/include/"
}

build_websocketpp() {
  # Header-only: the host package's headers, copied so that no host include path is needed.
  mkdir -p "$PREFIX/include"
  cp -r /usr/include/websocketpp "$PREFIX/include/"
}
