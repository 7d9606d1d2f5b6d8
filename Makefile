# The two commands of the README: `make demo` and `make test`. Each installs what it lacks.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench bench-triage fuzz fuzz-short clean

all: build

deps:
	@tools/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	@$(MAKE) --no-print-directory fuzz-short

demo: build
	@tools/demo.sh $(BUILD)

bench: build
	@tools/bench.sh $(BUILD)

# tsvr-scan (lines, JSON, CSV; 1, 4 and all threads) against yara, clamscan and a read-only
# baseline on 10,000 images; an all-infected box beside a clean one; peak memory at 10,000
# and 100,000 images.
bench-triage: build
	@tools/install-deps.sh yara clamav
	@bench/triage/triage_bench.sh $(BUILD) 10000

# The fuzz targets need clang with libFuzzer; they build in their own tree.
fuzz: build
	@TSVR_GENERATED=$(CURDIR)/$(BUILD)/generated tools/fuzz.sh build-fuzz 600

fuzz-short: build
	@TSVR_GENERATED=$(CURDIR)/$(BUILD)/generated tools/fuzz.sh build-fuzz 30

clean:
	rm -rf $(BUILD) build-fuzz demo
