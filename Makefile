# Sarvel: build and test entry points (see README.md).
#   make build   the product (32-bit Windows) in build/i686
#   make test    set-up, build and every test under Wine
#   make bench   the benchmark programs
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c

TEST_ARCH ?= $(shell tools/test-arch)
JOBS ?= $(shell nproc)

.PHONY: build test bench configure-% build-% clean

build: build-i686

# The product is 32-bit; where this machine's kernel cannot run 32-bit Wine,
# the same tree is also built 64-bit and the tests run there.
test: build-i686
	@if [ "$(TEST_ARCH)" != i686 ]; then $(MAKE) --no-print-directory build-$(TEST_ARCH); fi
	@tools/run-tests build/$(TEST_ARCH) $(JOBS)

bench: build-$(TEST_ARCH)
	@tools/run-benchmarks build/$(TEST_ARCH)

configure-%:
	@prefix=$$(tools/bootstrap $*); \
	if [ ! -f build/$*/build.ninja ] || ! grep -qx "SARVEL_DEPS_PREFIX:PATH=$$prefix" build/$*/CMakeCache.txt; then \
	  rm -f build/$*/CMakeCache.txt; \
	  cmake -S . -B build/$* -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$*-w64-mingw32.cmake \
	    -DSARVEL_DEPS_PREFIX:PATH=$$prefix >/dev/null; \
	fi

build-%: configure-%
	@cmake --build build/$* -j $(JOBS)

clean:
	rm -rf build
