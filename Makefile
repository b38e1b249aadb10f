# Top-level driver: installs what is missing, configures CMake (Ninja) and
# builds or tests. `make run` starts the proxy from the project root so that
# it finds scripts/ there.

BUILD_PACKAGES := cmake ninja-build g++ pkg-config libsqlite3-dev \
	liblua5.1-0-dev libbz2-dev libssl-dev liburiparser-dev \
	nlohmann-json3-dev googletest
# Real counterparts the tests talk to or compare against.
TEST_PACKAGES := sqlite3 bzip2 lua5.1 curl openssl libcpp-httplib-dev \
	python3 chromium netbase

SANITIZE ?= 0
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=Debug -DWENDGATE_SANITIZE=ON
else
BUILD_DIR ?= build
CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif
JOBS ?= $(shell nproc 2>/dev/null || echo 4)

.PHONY: all build run test deps test-deps clean

all: build

deps:
	@tools/ensure-packages $(BUILD_PACKAGES)

test-deps:
	@tools/ensure-packages $(TEST_PACKAGES)

$(BUILD_DIR)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/wendgate

test: test-deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

clean:
	rm -rf build build-sanitize
