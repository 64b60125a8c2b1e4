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

build: configure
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
	@rm -rf build build-debug build-asan build-fuzz
