# Set-up and everyday commands. Each target installs what is missing, configures its own build folder
# and builds with two jobs.
JOBS ?= 2
CMAKE_GENERATOR ?= Unix Makefiles

RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench

.PHONY: deps run test test-long bench quality build-release build-test build-bench format format-check lint \
	clean package package-check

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

# The engine benchmark runs against the fake services, which are part of the test build; only the
# benchmark programs are built.
build-bench: deps
	cmake -S . -B $(BENCH_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=ON -DBUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j$(JOBS) --target matching_bench engine_bench pairing_bench http_bench run_bench fault_bench

run: build-release
	@if [ -x $(RELEASE_DIR)/src/gui/listferry ]; then \
		$(RELEASE_DIR)/src/gui/listferry; \
	else \
		echo "The window (listferry) is not built yet; the engine and its libraries are built in $(RELEASE_DIR)."; \
	fi

# The long runs (label "long": the sandbox library under faults) only with make test-long.
test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j$(JOBS) -LE long

test-long: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j$(JOBS) -L long

# The Debian package, from the Release tree: build/release/listferry-sync_<version>_<arch>.deb.
package: build-release
	cd $(RELEASE_DIR) && cpack
	@ls $(RELEASE_DIR)/listferry-sync_*.deb

# Packages the test build's programs (CPack strips them), which make test has just built, and checks
# the package: desktop entry, AppStream metadata, manual pages, versions, lintian. CI runs it.
package-check: build-test
	scripts/package-check $(TEST_DIR)

bench: build-bench
	$(BENCH_DIR)/bench/matching_bench --benchmark_min_time=0.2
	$(BENCH_DIR)/bench/pairing_bench
	$(BENCH_DIR)/bench/http_bench
	$(BENCH_DIR)/bench/engine_bench
	$(BENCH_DIR)/bench/run_bench
	$(BENCH_DIR)/bench/fault_bench

# Match quality on the labelled library (tests/fakes/labelled_library.h): the console program against
# the fake services, beside the previous rules. QUALITY_MD=FILE writes the table as Markdown too.
# Never part of make test.
quality: deps
	cmake -S . -B $(BENCH_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=ON -DBUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j$(JOBS) --target match_quality
	$(BENCH_DIR)/bench/match_quality $(QUALITY_MD)

format:
	find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

format-check:
	find src tests bench tools -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run -Werror

# The include directions of the layers, then clang-tidy (.clang-tidy) over the program's sources,
# with the test build's compile commands. Asio detects coroutine support for g++ only; clang-tidy
# is told it is there.
CLANG_TIDY ?= clang-tidy-16
lint: build-test
	scripts/check-layers
	run-clang-tidy-16 -p $(TEST_DIR) -j $(JOBS) -quiet -clang-tidy-binary $$(command -v $(CLANG_TIDY)) \
		-extra-arg=-DASIO_HAS_CO_AWAIT=1 -extra-arg=-DASIO_HAS_STD_COROUTINE=1 \
		'$(CURDIR)/(src|tools)/.*\.cpp$$' > $(TEST_DIR)/lint.log 2>&1 \
		|| { grep -E 'error:|warning:' $(TEST_DIR)/lint.log | sort -u; echo "lint: clang-tidy found the problems above"; exit 1; }
	@echo "lint: clang-tidy is clean"

clean:
	rm -rf build

# The screenshots and the demo use programs of the test build (the fake engine, the sandbox and the
# scripted browser); only the programs they need are built there.
TEST_CONFIGURE = cmake -S . -B $(TEST_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DBUILD_TESTS=ON -DWARNINGS_AS_ERRORS=ON
FAKE_BROWSER := $(CURDIR)/$(TEST_DIR)/tools/fake_browser/listferry-fake-browser

.PHONY: screenshots demo

# Renders each screen in its main states to docs/screenshots/ (offscreen, over a fake engine).
screenshots: deps
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j$(JOBS) --target gui_screenshots
	QT_QPA_PLATFORM=offscreen $(TEST_DIR)/tests/gui/gui_screenshots docs/screenshots

# The window against the sandbox in build/demo-work; login pages open in the scripted browser unless
# BROWSER names another (make demo BROWSER=xdg-open). Never part of make test.
demo: deps
	$(TEST_CONFIGURE)
	cmake --build $(TEST_DIR) -j$(JOBS) --target listferry listferry-sandbox listferry-fake-browser
	BROWSER="$${BROWSER:-$(FAKE_BROWSER)}" scripts/demo $(TEST_DIR)

# Address and undefined-behaviour sanitizers over every test; too slow for each submission on two
# cores, so never part of make test.
SANITIZE_DIR := build/sanitize
.PHONY: sanitize
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G "$(CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTS=ON \
		-DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -O1" \
		-DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(SANITIZE_DIR) -j$(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)
