# Thin wrapper: every target does its own set-up, so each works on a fresh machine.
BUILD_RUN  ?= build/release
BUILD_TEST ?= build/test
JOBS       ?= $(shell nproc)
ARGS       ?= help

.PHONY: deps build run test bench format

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_RUN) -DCMAKE_BUILD_TYPE=Release -DTROVANE_TESTS=OFF >/dev/null
	cmake --build $(BUILD_RUN) -j $(JOBS) --target trovane

run: build
	$(BUILD_RUN)/trovane $(ARGS)

test:
	scripts/install-deps --test
	cmake -S . -B $(BUILD_TEST) -DCMAKE_BUILD_TYPE=Debug -DTROVANE_SANITIZE=ON >/dev/null
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTROVANE_TESTS=OFF -DTROVANE_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)
	build/bench/bench/trovane_bench
	bench/engine_overhead.sh build/bench/trovane build/bench/bench/fake-tool

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
