# The targets behind ./run.sh and ./test.sh, plus the benchmarks and fuzzers.
JOBS      ?= $(shell nproc)
GEN       := -G Ninja
ASAN_DIR  := build/asan
REL_DIR   := build/release
BENCH_DIR := build/bench
FUZZ_DIR  := build/fuzz
FUZZ_SECONDS ?= 60
TARGETS   ?=

.PHONY: all build test run bench fuzz deps clean format format-check

all: build

deps:
	bash scripts/install-deps.sh

build:
	cmake -S . -B $(REL_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF
	cmake --build $(REL_DIR) -j $(JOBS)

test: format-check
	cmake -S . -B $(ASAN_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 600

run: build
	mkdir -p run
	/usr/bin/python3 scripts/modbus-config.py run $(REL_DIR)/ModbusDaemon
	cd run && exec ../$(REL_DIR)/vorn $(ARGS)

bench:
	cmake -S . -B $(BENCH_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF -DVORN_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target benches
	@for b in $(BENCH_DIR)/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

fuzz:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON -DVORN_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers
	/usr/bin/python3 scripts/fuzz.py $(FUZZ_DIR) . $(FUZZ_SECONDS) $(JOBS) $(TARGETS)

format-check:
	bash scripts/check-format.sh

format:
	clang-format-14 -i $$(git ls-files '*.c' '*.cpp' '*.h')

clean:
	rm -rf build
