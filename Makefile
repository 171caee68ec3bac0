# Sarvel: build and test entry points (see README.md).
#   make run              the program against the demo emulator (SCREENSHOTS=<folder> for its pictures)
#   make build            the product (32-bit Windows) in build/i686
#   make test             set-up, build and every test under Wine
#   make bench            the benchmark programs
#   make soak SEEDS=N     N x 100 random reduce trees and N seeded end-to-end runs on all cores
#   make build-i686-all   every target for i686, tests and benchmarks too
#   make build-report     build cost of build/i686 and build/x86_64 from Ninja's logs
#   make test-x86_64      the same tests built 64-bit, under wine64 (test-i686: the 32-bit ones)
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c

TEST_ARCH ?= $(shell tools/test-arch)
JOBS ?= $(shell nproc)

SEEDS ?= 100

.PHONY: run build test bench soak deps check-layers build-report build-i686-all configure-% build-% test-% clean

# The program on $DISPLAY (else a private Xvfb) with the demo emulator as its
# service; tools/test-arch picks the build that this machine's Wine runs.
run:
	@JOBS=$(JOBS) tools/run-program

build: configure-i686
	@cmake --build build/i686 -j $(JOBS) --target product

# Both dependency prefixes at once, side by side where the cores allow.
deps:
	@tools/bootstrap all

check-layers:
	@tools/check-layers

# The product is 32-bit; where this machine's kernel cannot run 32-bit Wine,
# the i686 tree builds what proves the product (its libraries and programs),
# and the whole tree is also built 64-bit and the tests run there.
test: deps check-layers
	@if [ "$(TEST_ARCH)" != i686 ]; then \
	  $(MAKE) --no-print-directory configure-i686 configure-$(TEST_ARCH); \
	  cmake --build build/i686 -j $(JOBS) --target product; \
	  cmake --build build/$(TEST_ARCH) -j $(JOBS); \
	else \
	  $(MAKE) --no-print-directory build-i686; \
	fi
	@tools/run-tests build/$(TEST_ARCH) $(JOBS)

# The tests of one architecture whatever tools/test-arch picks, so that a machine
# that runs 32-bit programs can show the 64-bit results too (test-i686 needs a
# kernel that runs 32-bit programs).
test-i686 test-x86_64: test-%: deps check-layers build-%
	@tools/run-tests build/$* $(JOBS)

bench: build-$(TEST_ARCH)
	@tools/run-benchmarks build/$(TEST_ARCH)

# Failures by seed in build/<arch>/soak/failures.tsv; the rates are printed.
soak: deps
	@$(MAKE) --no-print-directory configure-$(TEST_ARCH)
	@cmake --build build/$(TEST_ARCH) -j $(JOBS) --target core_trinity_property_tests core_sync_scenario_tests
	@tools/soak build/$(TEST_ARCH) $(SEEDS) $(JOBS)

build-report:
	@tools/build-report build/i686 build/x86_64

build-i686-all: build-i686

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
