# The three entry points. Each installs what it needs first.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR    := build/test

.PHONY: run test bench fuzz fuzz-qfat deps release clean

deps:
	@scripts/install-deps

release: deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS)

run: release
	@scripts/demo $(RELEASE_DIR)

test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQ8_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@JOBS=$(JOBS) scripts/fuzz-smoke 10
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

bench: release
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target benches
	@set -e; sum=$(abspath $(RELEASE_DIR))/bench-summary.tsv; rm -f $$sum; \
	for b in $(RELEASE_DIR)/bench/bench_*; do echo "== $$b"; echo "#$$b" >>$$sum; Q8_BENCH_SUMMARY=$$sum $$b; done; \
	scripts/bench-summary $$sum

fuzz: deps
	@scripts/fuzz-smoke $(or $(FUZZ_SECONDS),600)

# The long run of the file-system image fuzzer alone (30 minutes).
fuzz-qfat: deps
	@scripts/fuzz-smoke $(or $(FUZZ_SECONDS),1800) qfat_image

clean:
	rm -rf build
