# Thin wrapper over CMake. `make test` is the one command that sets up a fresh Debian
# machine, builds everything and runs every test; `make demo` runs the driver on samples/.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
WERROR     := $(if $(CI),ON,OFF)
CMAKE_ARGS ?=

.PHONY: all setup configure build test test-asan demo bench clean

all: build

setup:
	bash scripts/setup

configure:
	cmake -S . -B $(BUILD) -G Ninja -DDBF_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite, then the ODBC tests again under AddressSanitizer.
test: setup build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) test-asan

test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DDBF_WERROR=$(WERROR) -DDBF_ASAN=ON -DDBF_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target odbc_tests ZMdbf17
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) --timeout 600 -R '^odbc\.'

demo: setup build
	bash scripts/demo $(BUILD)

bench: setup build
	/usr/bin/python3 bench/compare $(BUILD) --out bench/latest.md --readme bench/README.md

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
