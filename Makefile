# The two Quick start commands, and the steps they are made of.
.PHONY: fuzz run test bootstrap bootstrap-run release asan-ubsan tsan windows node-deps format \
        format-check check-rules test-release test-asan-ubsan test-tsan test-windows \
        test-windows-parity test-sweep clean

PORT ?= 5050
CORPUS ?= ../shared/corpus
# Extra arguments for every CMake configure step (CI: -DCMAKE_COMPILE_WARNING_AS_ERROR=ON).
CMAKE_ARGS ?=
# Compile jobs of every build step: one per processor (the presets' 2 serve a build by hand).
BUILD_JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# The Web HUD dashboard on http://127.0.0.1:$(PORT) until Ctrl+C. Installs and builds only what
# running needs: the build dependencies and the executable.
run: bootstrap-run
	cmake --preset release $(CMAKE_ARGS)
	cmake --build --preset release --target orvane-pdf-studio -j $(BUILD_JOBS)
	./build/release/src/main/orvane-pdf-studio ui --port $(PORT)

test: bootstrap format-check check-rules node-deps test-release test-asan-ubsan test-tsan \
      test-sweep test-windows test-windows-parity

bootstrap:
	@bash scripts/bootstrap

bootstrap-run:
	@bash scripts/bootstrap run

release: bootstrap
	cmake --preset release $(CMAKE_ARGS)
	cmake --build --preset release -j $(BUILD_JOBS)

asan-ubsan: bootstrap
	cmake --preset asan-ubsan $(CMAKE_ARGS)
	cmake --build --preset asan-ubsan -j $(BUILD_JOBS)

# ThreadSanitizer: only the test binaries of the code that runs threads (the worker budget, split
# and extract workers, compress's deflate helpers, the dashboard, the updater).
tsan: bootstrap
	cmake --preset tsan $(CMAKE_ARGS)
	cmake --build --preset tsan -j $(BUILD_JOBS)

# The Windows x86-64 executable, cross-built with mingw-w64 against static libraries built from
# Debian's sources (scripts/windows-deps; cached in ~/.cache/orvane). dist/ gets it stripped.
windows: bootstrap
	cmake --preset windows $(CMAKE_ARGS)
	cmake --build --preset windows --target orvane-pdf-studio -j $(BUILD_JOBS)
	mkdir -p dist
	x86_64-w64-mingw32-strip -o dist/orvane-pdf-studio.exe build/windows/src/main/orvane-pdf-studio.exe

# The GoogleTest suites cross-compiled and run by ctest under wine (the programs of this machine
# that they check with, qpdf or curl, through tests/windows/host-runner.mjs); the .exe's imports and
# resources; the .exe itself under wine with non-ASCII names; the MCP SDK client tests against it.
# A test program that wine fails to start now and then ends at once with no output; such a test is
# run again, up to three times.
MCP_SDK_TESTS = mcp/sdk_client.test.mjs mcp/tables_client.test.mjs mcp/read_text.test.mjs \
                mcp/versions.test.mjs
test-windows: windows node-deps
	cmake --build --preset windows -j $(BUILD_JOBS)
	bash scripts/with-wine node tests/windows/host-runner.mjs ctest --preset windows -j2 \
	  --repeat until-pass:3
	bash tests/windows/check-exe.sh dist/orvane-pdf-studio.exe 1.0.0
	bash scripts/with-wine bash tests/windows/smoke.sh dist/orvane-pdf-studio.exe
	cd tests && ORVANE_WRAPPER=/usr/lib/wine/wine64 ORVANE_BINARY=$(CURDIR)/dist/orvane-pdf-studio.exe \
	  ORVANE_SOURCE_DIR=$(CURDIR) bash ../scripts/with-wine node --test $(MCP_SDK_TESTS)

# Every PDF of the corpus through info, extract, merge, split and compress on the Linux build and
# on the .exe under wine: the same records, and outputs that pass qpdf --check with the same page
# counts (scripts/windows-parity.mjs; a table of the differences).
test-windows-parity: windows
	cmake --preset release $(CMAKE_ARGS)
	cmake --build --preset release --target orvane-pdf-studio -j $(BUILD_JOBS)
	@if [ -d "$(CORPUS)" ]; then \
	  bash scripts/with-wine node scripts/windows-parity.mjs --quiet "$(CORPUS)"; \
	else echo "windows parity: no corpus at $(CORPUS), skipped"; fi

# Every tracked C++ source exactly as clang-format writes it (`make format` rewrites them so).
format-check: bootstrap
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# The layout rules the compiler does not check: MuPDF try frames, platform macros, includes of
# another library's internals, printing from a library (each explained in the script).
check-rules: bootstrap
	@scripts/check-rules

format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

# MCP client and browser tests run on Node.js with the exact versions of tests/package-lock.json.
node-deps: bootstrap
	cd tests && npm ci --no-audit --no-fund --loglevel=error

test-release: release node-deps
	ctest --preset release

test-asan-ubsan: asan-ubsan node-deps
	ctest --preset asan-ubsan

test-tsan: tsan
	ctest --preset tsan

# Every libFuzzer target for FUZZ_SECONDS each (default 60), FUZZ_JOBS at a time (default 2);
# findings in build/fuzz/findings.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
fuzz:
	@bash scripts/bootstrap --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(BUILD_JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) sh scripts/fuzz

# Every PDF of the corpus through every operation of every front end, on the asan-ubsan build:
# no crash, hang, sanitizer report, stray output, bad output file or leftover file (scripts/sweep).
# A hang is 60 s of processor time: under the sanitizers one corpus manual (source2e.pdf) alone
# takes some 22 s to compress, and the dashboard server's other work counts too.
test-sweep: asan-ubsan
	@if [ -d "$(CORPUS)" ]; then \
	  node scripts/sweep/sweep.mjs --quiet --timeout 60 \
	    --binary build/asan-ubsan/src/main/orvane-pdf-studio "$(CORPUS)"; \
	else echo "sweep: no corpus at $(CORPUS), skipped"; fi

clean:
	rm -rf build dist
