# The two commands a new user needs are `make run` and `make test` (see README.md).
PRESET ?= release
# Seconds of fuzzing per target in `make test`: enough to replay the seeds and catch shallow faults.
FUZZ_SECONDS ?= 10
BUILD_DIR := $(if $(filter release,$(PRESET)),build,build-$(PRESET))
# Tests side by side: as many as the cores this make may use (nproc, which a taskset limit
# narrows), and at least four, since a browser test spends much of its time waiting on the page;
# each browser and window test counts as two (their PROCESSORS).
TEST_JOBS ?= $(shell n=$$(nproc); [ $$n -lt 4 ] && n=4; echo $$n)

# What the program needs to start: itself, with the front end compiled in, and the resources it
# loads at run time. Tests, benchmarks and fixtures are built only by `make test` and `make bench`.
PROGRAM_TARGETS := avno avno_speech_runtime

# One compiler cache beside the other dependencies, shared by every clone on the machine: paths
# are hashed relative to the clone, so a second clone compiles from the cache.
AVNO_DEPS ?= $(HOME)/.cache/avno-deps
export CCACHE_DIR ?= $(AVNO_DEPS)/ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The test binaries use precompiled headers: the cache may use their objects only when it
# disregards the header's time stamps and the macros it defines.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup setup-done configure build build-all test run bench format clean

setup:
	@scripts/setup

# `make build` only builds: in a fresh clone, before `scripts/setup` installed the front end's
# packages and the dependency cache, it says in one line what to run first.
setup-done:
	$(if $(wildcard web/node_modules/.package-lock.json),,$(error the front end's packages are not installed: run 'make setup' first))
	$(if $(wildcard $(AVNO_DEPS)/prefix/lib),,$(error the dependencies in $(AVNO_DEPS) are not built: run 'make setup' first))

configure: setup-done
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET)

# The front end's static export is made before CMake's build.
WEB_INPUTS := $(shell find web/src web/public -type f 2>/dev/null) web/index.html web/chat.html web/404.html \
  web/vite.config.ts web/tsconfig.json web/package.json web/package-lock.json

web/.build-stamp: $(WEB_INPUTS) | setup-done
	@npm --prefix web run --silent build
	@touch $@

build: web/.build-stamp configure
	@cmake --build --preset $(PRESET) --target $(PROGRAM_TARGETS)

build-all: web/.build-stamp configure
	@cmake --build --preset $(PRESET)

test: setup
	@$(MAKE) --no-print-directory build-all
	@scripts/test $(PRESET) $(TEST_JOBS) $(FUZZ_SECONDS)

run: setup
	@$(MAKE) --no-print-directory build
	@$(BUILD_DIR)/avno

bench: setup
	@$(MAKE) --no-print-directory build-all
	@for b in $(BUILD_DIR)/bench/avno_*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-debug build-asan build-fuzz web/dist web/.build-stamp
