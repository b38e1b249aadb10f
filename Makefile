# Top-level driver: installs what is missing, configures CMake (Ninja) and
# builds, runs, tests, benchmarks or fuzzes. `make run` builds only the
# program and starts it from the project root, so that it finds scripts/
# there; `make test` adds the tests to the same build, whose objects it
# shares (the compile flags are the same).

# The program's build, and what it needs when it runs: the root certificates
# for HTTPS (not brought by --no-install-recommends) and xdg-open for the
# browser.
BUILD_PACKAGES := cmake ninja-build g++ pkg-config libsqlite3-dev \
	liblua5.1-0-dev libbz2-dev libssl-dev liburiparser-dev \
	nlohmann-json3-dev ca-certificates
RUN_PACKAGES := xdg-utils
# The tests' build (Debian's googletest holds only sources: the libraries
# are in libgtest-dev and libgmock-dev) and the real counterparts the tests
# talk to or compare against.
TEST_PACKAGES := libgtest-dev libgmock-dev libcpp-httplib-dev \
	sqlite3 bzip2 lua5.1 curl openssl python3 chromium netbase
# libFuzzer and the sanitizer runtimes come with clang.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
# ThreadSanitizer names glibc's own functions, which its suppressions match,
# only with glibc's debugging symbols.
TSAN_PACKAGES := libc6-dbg

# SANITIZE=1: AddressSanitizer and UndefinedBehaviorSanitizer;
# SANITIZE=thread: ThreadSanitizer (its tests read tests/tsan.supp).
SANITIZE ?= 0
BUILD_TYPE ?= RelWithDebInfo
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DWENDGATE_SANITIZE=ON
else ifeq ($(SANITIZE),thread)
BUILD_DIR ?= build-tsan
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DWENDGATE_SANITIZE_THREAD=ON
else ifneq ($(SANITIZE),0)
$(error SANITIZE is 0, 1 or thread, not "$(SANITIZE)")
else
BUILD_DIR ?= build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
endif
# Warnings are errors by default only with Debian 12's GCC 12 (see
# CMakeLists.txt); WERROR=ON (CI) or WERROR=OFF decides it for any compiler.
WERROR ?=
ifneq ($(WERROR),)
CMAKE_FLAGS += -DWENDGATE_WERROR=$(WERROR)
endif
# TESTS=ON adds the tests and the benchmark to a build; once configured they
# stay (CMake keeps the choice) until TESTS=OFF. A sanitizer build is there
# for the tests, so it has them unless told otherwise.
ifneq ($(SANITIZE),0)
TESTS ?= ON
endif
TESTS ?=
ifneq ($(TESTS),)
CMAKE_FLAGS += -DWENDGATE_TESTS=$(TESTS)
endif
ifeq ($(TESTS),ON)
CONFIGURE_DEPS := deps test-deps
else
CONFIGURE_DEPS := deps
endif
ifeq ($(SANITIZE),thread)
CONFIGURE_DEPS += tsan-deps
endif
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
FUZZ_SECONDS ?= 30
FUZZ_DIR := build-fuzz

.PHONY: all build configure run test bench fuzz deps run-deps test-deps fuzz-deps tsan-deps clean

all: build

deps:
	@tools/ensure-packages $(BUILD_PACKAGES)

run-deps:
	@tools/ensure-packages $(RUN_PACKAGES)

test-deps:
	@tools/ensure-packages $(TEST_PACKAGES)

fuzz-deps:
	@tools/ensure-packages $(FUZZ_PACKAGES)

tsan-deps:
	@tools/ensure-packages $(TSAN_PACKAGES)

configure: $(CONFIGURE_DEPS)
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

# Whatever the build directory is configured for: the program, and the tests
# and the benchmark once TESTS=ON was given.
build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: configure run-deps
	cmake --build $(BUILD_DIR) -j $(JOBS) --target wendgate
	$(BUILD_DIR)/wendgate

test:
	$(MAKE) build TESTS=ON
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
bench:
	-@tools/ensure-packages $(BENCH_PACKAGES)
	$(MAKE) build BUILD_TYPE=Release BUILD_DIR=build-release TESTS=ON
	build-release/bench/wendgate-bench "$(BENCH_FILTER)"

# Every fuzz target for FUZZ_SECONDS seconds each under ASan and UBSan,
# starting from its seed corpus; a crash, hang or leak fails the run.
fuzz: deps fuzz-deps
	CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWENDGATE_FUZZ=ON -DWENDGATE_WERROR=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	tools/run-fuzzers $(FUZZ_DIR)/tests/fuzz tests/fuzz/corpus $(FUZZ_SECONDS) $(FUZZ_DIR)/findings

clean:
	rm -rf build build-sanitize build-tsan build-release $(FUZZ_DIR)
