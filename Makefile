# The two set-up commands of the README: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps build programs demo install package package-check test test-plain test-asan test-tsan fuzz bench caller clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)

PREFIX ?= /usr/local
DESTDIR ?=

# The two programs and the web page (when npm is there), without the tests and benchmarks.
programs:
	@scripts/install-deps build
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target install_parts

# LECTERN in local mode, at this terminal, on a copy of the bundled sample library
# (kept in $(BUILD)/demo, so the callers, bookmarks and log it writes stay out of the tree).
demo: programs
	mkdir -p $(BUILD)/demo && cp -rn sample/. $(BUILD)/demo/
	cd $(BUILD)/demo && ../lectern

# The programs (stripped), their man pages, the sample library and the documentation,
# under $(DESTDIR)$(PREFIX).
install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# A Debian package of what `make install` installs, under /usr, in $(BUILD).
package: programs
	@scripts/install-deps package
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target install_parts
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/*.deb

# As root, for real: lintian on the package; installs it, checks the node it sets up,
# takes a telnet call through its units as its user and a local call with the installed
# door, finds `man lectern`, and purges the package again.
package-check: programs
	@scripts/install-deps package
	python3 tests/install/installed_tree.py lintian --build $(BUILD)
	python3 tests/install/installed_tree.py dpkg --build $(BUILD)

# Every test: the plain build, address + undefined sanitizers, thread sanitizer, and
# the fuzz targets for a bounded time.
test: deps
	scripts/run-tests

# A caller's way in: telnet 127.0.0.1 2323 reaches LECTERN on the sample library.
caller: build
	scripts/try-caller

bench: build
	scripts/run-benchmarks

clean:
	rm -rf build build-*
