# The two set-up commands: `make run` and `make test`. `make bench` runs the benchmarks.
#
# The whole test suite runs once, in the sanitizer build (ASan + UBSan). The
# plain build is what `make run` and `make bench` use; `make test` builds its
# programs and runs the short set of tests against real peers there (the real
# program and window, real OBS and FFmpeg, child processes).
JOBS ?= $(shell nproc)
SANITIZERS = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: deps configure build build-asan run test test-smoke test-asan bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build build/default -j $(JOBS) --target kivo_programs

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)

run: build
	@build/default/src/app/kivo_tools

test-smoke: configure
	@cmake --build build/default -j $(JOBS) --target kivo_programs kivo_smoke
	@ctest --test-dir build/default --output-on-failure -j $(JOBS) -L smoke

test-asan: build-asan
	@$(SANITIZERS) ctest --test-dir build/asan --output-on-failure -j $(JOBS)

test: test-asan test-smoke

bench: configure
	@cmake --build build/default -j $(JOBS) --target kivo_bench kivo_whisper_bench kivo_live_captions_bench kivo_leveler_bench
	@build/default/bench/kivo_bench
	@build/default/bench/kivo_whisper_bench
	@build/default/bench/kivo_live_captions_bench
	@build/default/bench/kivo_leveler_bench

clean:
	@rm -rf build
