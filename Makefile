# Top-level driver: installs what is missing, configures CMake (Ninja) and
# builds, tests, benchmarks or fuzzes. `make run` starts the proxy from the
# project root so that it finds scripts/ there.

BUILD_PACKAGES := cmake ninja-build g++ pkg-config libsqlite3-dev \
	liblua5.1-0-dev libbz2-dev libssl-dev liburiparser-dev \
	nlohmann-json3-dev googletest
# Real counterparts the tests talk to or compare against.
TEST_PACKAGES := sqlite3 bzip2 lua5.1 curl openssl libcpp-httplib-dev \
	python3 chromium netbase
# libFuzzer and the sanitizer runtimes come with clang.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev

SANITIZE ?= 0
BUILD_TYPE ?= RelWithDebInfo
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DWENDGATE_SANITIZE=ON
else
BUILD_DIR ?= build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
endif
# Warnings stop the build only where asked for (the tests and CI); a player's
# newer compiler must not keep them from building.
WERROR ?=
ifneq ($(WERROR),)
CMAKE_FLAGS += -DWENDGATE_WERROR=$(WERROR)
endif
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
FUZZ_SECONDS ?= 30
FUZZ_DIR := build-fuzz

.PHONY: all build configure run test bench fuzz deps test-deps fuzz-deps clean

all: build

deps:
	@tools/ensure-packages $(BUILD_PACKAGES)

test-deps:
	@tools/ensure-packages $(TEST_PACKAGES)

fuzz-deps:
	@tools/ensure-packages $(FUZZ_PACKAGES)

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/wendgate

test: test-deps
	$(MAKE) build WERROR=ON
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Speed and memory figures; never part of `make test`. `make bench NAME`
# runs the benchmarks whose names contain NAME (`make bench pipeline`). The
# pipeline is measured side by side with nginx; without its packages (not
# root) only those lines are skipped.
BENCH_PACKAGES := nginx libnginx-mod-http-lua linux-perf
ifeq ($(firstword $(MAKECMDGOALS)),bench)
BENCH_FILTER := $(wordlist 2,$(words $(MAKECMDGOALS)),$(MAKECMDGOALS))
ifneq ($(BENCH_FILTER),)
$(eval $(BENCH_FILTER):;@:)
endif
endif
bench: test-deps
	-@tools/ensure-packages $(BENCH_PACKAGES)
	$(MAKE) build BUILD_TYPE=Release BUILD_DIR=build-release
	build-release/bench/wendgate-bench "$(BENCH_FILTER)"

# Every fuzz target for FUZZ_SECONDS seconds each under ASan and UBSan,
# starting from its seed corpus; a crash, hang or leak fails the run.
fuzz: deps fuzz-deps
	CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWENDGATE_FUZZ=ON -DWENDGATE_WERROR=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	tools/run-fuzzers $(FUZZ_DIR)/tests/fuzz tests/fuzz/corpus $(FUZZ_SECONDS) $(FUZZ_DIR)/findings

clean:
	rm -rf build build-sanitize build-release $(FUZZ_DIR)
