# The two set-up commands: `make run` and `make test`. `make bench` runs the benchmarks.
JOBS ?= $(shell nproc)

.PHONY: deps build build-asan run test test-default test-asan bench clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build build/default -j $(JOBS)

build-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build build/asan -j $(JOBS)

run: build
	@build/default/src/app/kivo_tools

test-default: build
	@ctest --test-dir build/default --output-on-failure -j $(JOBS)

test-asan: build-asan
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build/asan --output-on-failure -j $(JOBS)

test: test-default test-asan

bench: build
	@build/default/bench/kivo_bench

clean:
	@rm -rf build
