# Set-up and everyday commands. Each target installs what is missing, configures its own build folder
# and builds with two jobs.
JOBS ?= 2
CMAKE_GENERATOR ?= Unix Makefiles

RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench

.PHONY: deps run test bench build-release build-test build-bench format format-check clean

deps:
	@bash scripts/install-deps

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j$(JOBS)

# Optimised with debug information, assertions left on (no NDEBUG), warnings as errors.
build-test: deps
	cmake -S . -B $(TEST_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DBUILD_TESTS=ON -DWARNINGS_AS_ERRORS=ON
	cmake --build $(TEST_DIR) -j$(JOBS)

build-bench: deps
	cmake -S . -B $(BENCH_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=OFF -DBUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j$(JOBS)

run: build-release
	@if [ -x $(RELEASE_DIR)/src/gui/listferry ]; then \
		$(RELEASE_DIR)/src/gui/listferry; \
	else \
		echo "The window (listferry) is not built yet; the engine and its libraries are built in $(RELEASE_DIR)."; \
	fi

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j$(JOBS)

bench: build-bench
	$(BENCH_DIR)/bench/matching_bench --benchmark_min_time=0.2

format:
	find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

format-check:
	find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
