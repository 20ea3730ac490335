# Thin wrapper over CMake. `make test` is the one command that sets up a fresh Debian
# machine, builds everything and runs every test; `make demo` runs the driver on samples/.
# `make install` puts the driver into the system's ODBC driver folder under PREFIX (DESTDIR
# honoured) and registers it with odbcinst; `make uninstall` undoes both; `make package`
# builds a Debian package that registers the driver when it is installed.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
WERROR     := $(if $(CI),ON,OFF)
CMAKE_ARGS ?=
PREFIX     ?= /usr
DESTDIR    ?=

.PHONY: all setup configure build driver test test-asan demo bench install uninstall package clean

all: build

setup:
	bash scripts/setup

configure:
	cmake -S . -B $(BUILD) -G Ninja -DDBF_WERROR=$(WERROR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The driver alone (what the demo, install and the package need).
driver: configure
	cmake --build $(BUILD) -j $(JOBS) --target ZMdbf17

install: driver
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Unregisters the driver (an install onto this system only) and removes the installed files.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "uninstall: nothing installed from $(BUILD)"; exit 1; }
	if [ -z "$(DESTDIR)" ] && command -v odbcinst >/dev/null; then odbcinst -u -d -n ZMdbf17 || true; fi
	sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | xargs -r -d '\n' rm -f --
	rmdir "$(DESTDIR)$(PREFIX)/share/ZMdbf17" 2>/dev/null || true
	rm -f $(BUILD)/install_manifest.txt

package: driver
	cd $(BUILD) && cpack -G DEB

# The whole suite, then the ODBC tests again under AddressSanitizer.
test: setup build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) test-asan

test-asan:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DDBF_WERROR=$(WERROR) -DDBF_ASAN=ON -DDBF_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target odbc_tests ZMdbf17
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) --timeout 600 -R '^odbc\.'

demo: setup driver
	bash scripts/demo $(BUILD)

bench: setup build
	/usr/bin/python3 bench/compare $(BUILD) --out bench/latest.md --readme bench/README.md

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
