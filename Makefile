# The two commands: `make run` and `make test`; also `make install PREFIX=<dir>` and `make
# uninstall PREFIX=<dir>` (~/.local by default, /usr/local for root), `make test-asan` (the suite
# under the sanitizers), `make test-tsan` (the sound and settings tests, whose threads share state, under
# ThreadSanitizer) and `make fuzz` (each fuzz target for FUZZ_SECONDS).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
# WERROR=ON turns compiler warnings into errors (CI builds so).
WERROR ?= OFF
# DEBUG_INFO=lines: line tables only instead of full debug information (CI builds so).
DEBUG_INFO ?= full

.PHONY: run test test-asan test-tsan fuzz deps assets configure configure-asan configure-tsan build build-asan build-tsan programs install \
    uninstall bench clean

# What `make run` and `make install` need: the programs, not the tests.
PROGRAMS = renderer settings reg
PREFIX ?= $(if $(filter 0,$(shell id -u)),/usr/local,$(HOME)/.local)

# The sanitized build: clang with libFuzzer when it is there (it also builds the fuzz targets),
# else gcc; tests run with the sanitizers' defaults plus no leak report (the GL and audio
# drivers keep allocations to process exit).
ASAN_DIR ?= build-asan
FUZZ_SECONDS ?= 60
# Recursive on purpose: looked at after `deps` has installed clang.
HAVE_LIBFUZZER = $(shell printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' | \
    clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null && echo ON || echo OFF)
ASAN_CC = $(if $(filter ON,$(HAVE_LIBFUZZER)),CC=clang CXX=clang++)

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHM_WERROR=$(WERROR) -DHM_DEBUG_INFO=$(DEBUG_INFO) > /dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

programs: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target $(PROGRAMS)

run: programs
	@scripts/run-renderer $(BUILD_DIR)

install: programs
	@cmake --install $(BUILD_DIR) --prefix "$(abspath $(PREFIX))"

uninstall:
	@scripts/uninstall "$(abspath $(PREFIX))"

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The sanitized builds copy the assets the tools make from the plain build instead of making them
# with sanitized tools (SHARE_ASSETS=OFF: each makes its own). They are brought up to date there
# first, unless ASSETS_MADE=yes says so (.ci/run, after `make build`, with the plain suite running).
SHARE_ASSETS ?= ON
ASSETS_FROM = $(if $(filter ON,$(SHARE_ASSETS)),$(abspath $(BUILD_DIR)))
SHARED_ASSETS = $(if $(ASSETS_FROM),$(if $(filter yes,$(ASSETS_MADE)),,assets))

assets: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target assets

configure-asan: deps
	@$(ASAN_CC) cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHM_WERROR=$(WERROR) -DHM_DEBUG_INFO=$(DEBUG_INFO) -DHM_SANITIZE=ON \
	    -DHM_LIBFUZZER=$(HAVE_LIBFUZZER) -DHM_ASSETS_FROM=$(ASSETS_FROM) > /dev/null

build-asan: configure-asan $(SHARED_ASSETS)
	@cmake --build $(ASAN_DIR) -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer: only the test programs of the threaded subsystems are built and run. A report
# fails the test (halt_on_error); the suppressions name what lies in the audio and GL drivers.
TSAN_DIR ?= build-tsan
TSAN_TESTS = test_Sound test_SoundBass test_Settings

configure-tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DHM_WERROR=$(WERROR) -DHM_DEBUG_INFO=$(DEBUG_INFO) -DHM_TSAN=ON \
	    -DHM_ASSETS_FROM=$(ASSETS_FROM) > /dev/null

build-tsan: configure-tsan $(SHARED_ASSETS)
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)

test-tsan: build-tsan
	@cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	    ctest --output-on-failure -j $(JOBS) -L '^(Sound|Settings)$$'

fuzz: configure-asan
	@test "$(HAVE_LIBFUZZER)" = ON || { echo "fuzz: needs clang with libFuzzer (scripts/install-deps)"; exit 1; }
	@cmake --build $(ASAN_DIR) -j $(JOBS) --target fuzz-targets
	@scripts/run-fuzz $(ASAN_DIR) $(FUZZ_SECONDS)

bench: build
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) out
