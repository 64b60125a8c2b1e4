# The two commands a new user needs are `make run` and `make test` (see README.md).
PRESET ?= release
# Seconds of fuzzing per target in `make test`: enough to replay the seeds and catch shallow faults.
FUZZ_SECONDS ?= 10
BUILD_DIR := $(if $(filter release,$(PRESET)),build,build-$(PRESET))

.PHONY: setup configure build test run bench format clean

setup:
	@scripts/setup

configure:
	@test -f $(BUILD_DIR)/build.ninja || cmake --preset $(PRESET)

# The front end's static export is made before CMake's build.
WEB_INPUTS := $(shell find web/src web/public -type f 2>/dev/null) web/index.html web/chat.html web/404.html \
  web/vite.config.ts web/tsconfig.json web/package.json web/package-lock.json

web/.build-stamp: $(WEB_INPUTS)
	@npm --prefix web run --silent build
	@touch $@

build: web/.build-stamp configure
	@cmake --build --preset $(PRESET)

test: setup
	@$(MAKE) --no-print-directory build
	@ctest --preset $(PRESET)
	@scripts/fuzz $(FUZZ_SECONDS)

run: setup
	@$(MAKE) --no-print-directory build
	@$(BUILD_DIR)/avno

bench: setup
	@$(MAKE) --no-print-directory build
	@for b in $(BUILD_DIR)/bench/avno_*_bench; do [ -x "$$b" ] && "$$b" || exit 1; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-debug build-asan build-fuzz web/dist web/.build-stamp
