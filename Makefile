# SPDX-License-Identifier: MIT
# The two commands of the README, `make demo` and `make test`, and the installation:
# `make` builds the programs, `make install` installs them under PREFIX (and DESTDIR),
# `make uninstall` removes them again, `make package` makes the Debian package. Each
# installs the Debian packages it lacks, and only those its task needs
# (tools/install-deps.sh). Every build takes Debian's hardening flags
# (cmake/debian_flags.cmake); the fuzz targets build apart with their own.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# The tests and the benchmarks are built once a target asks for them (TESTS=ON,
# BENCH=ON); a build tree configured already keeps what it has.
TESTS ?=
BENCH ?=
option = $(if $(2),-D$(1)=$(2),$(if $(wildcard $(BUILD)/CMakeCache.txt),,-D$(1)=OFF))
DEPS = build

.PHONY: all deps build install uninstall package test demo bench bench-triage fuzz fuzz-short clean

all: build

deps:
	@tools/install-deps.sh $(DEPS)

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(call option,TSVR_TESTS,$(TESTS)) $(call option,TSVR_BENCH,$(BENCH)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The files put and the folders made are noted in the build tree, and `make uninstall`
# removes exactly those (cmake/install_tree.cmake).
install: build
	@cmake -DACTION=install -DBUILD=$(BUILD) -DPREFIX=$(abspath $(PREFIX)) -P cmake/install_tree.cmake

uninstall:
	@cmake -DACTION=uninstall -DBUILD=$(BUILD) -DPREFIX=$(abspath $(PREFIX)) -P cmake/install_tree.cmake

# tessivar_VERSION_ARCH.deb in the build tree; the same bytes from one run to the next
# (cmake/cpack_project.cmake).
package: DEPS = build package
package: build
	cd $(BUILD) && umask 022 && cpack -G DEB

test: DEPS = test
test: TESTS = ON
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@$(MAKE) --no-print-directory fuzz-short

demo: DEPS = demo
demo: build
	@tools/demo.sh $(BUILD)

bench: DEPS = bench
bench: BENCH = ON
bench: build
	@tools/bench.sh $(BUILD)

# tsvr-scan (lines, JSON, CSV; 1, 4 and all threads) against yara, clamscan, a read-only
# baseline and a C scan (open, pread, 32 memmem) on 10,000 images; the start of each
# program; an all-infected box beside a clean one; peak memory at 10,000 and 100,000
# images; then the zip and ImageDisk collections. Medians and minimums of interleaved
# rounds, with the machine's cores and load.
bench-triage: DEPS = test bench yara clamav
bench-triage: TESTS = ON
bench-triage: BENCH = ON
bench-triage: build
	@bench/triage/triage_bench.sh $(BUILD) 10000

# The fuzz targets need clang with libFuzzer; they build in their own tree.
fuzz: DEPS = fuzz
fuzz: build
	@TSVR_GENERATED=$(abspath $(BUILD))/generated tools/fuzz.sh build-fuzz 600

fuzz-short: DEPS = fuzz
fuzz-short: build
	@TSVR_GENERATED=$(abspath $(BUILD))/generated tools/fuzz.sh build-fuzz 30

clean:
	rm -rf $(BUILD) build-fuzz demo
