# The two set-up commands of the README: `make demo` and `make test`.
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps build programs demo test test-plain test-asan test-tsan fuzz bench caller clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)

# The two programs only, without the tests and benchmarks.
programs:
	@scripts/install-deps build
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) --target lectern shelver

# LECTERN in local mode, at this terminal, on a copy of the bundled sample library
# (kept in $(BUILD)/demo, so the callers, bookmarks and log it writes stay out of the tree).
demo: programs
	mkdir -p $(BUILD)/demo && cp -rn sample/. $(BUILD)/demo/
	cd $(BUILD)/demo && ../lectern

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
