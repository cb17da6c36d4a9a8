# The two Quick start commands, and the steps they are made of.
.PHONY: run test bootstrap release asan-ubsan node-deps format format-check test-release test-asan-ubsan clean

PORT ?= 5050

# The Web HUD dashboard on http://127.0.0.1:$(PORT) until Ctrl+C.
run: release
	./build/release/src/main/orvane-pdf-studio ui --port $(PORT)

test: bootstrap format-check node-deps test-release test-asan-ubsan

bootstrap:
	@bash scripts/bootstrap

release: bootstrap
	cmake --preset release
	cmake --build --preset release

asan-ubsan: bootstrap
	cmake --preset asan-ubsan
	cmake --build --preset asan-ubsan

# Every tracked C++ source exactly as clang-format writes it (`make format` rewrites them so).
format-check: bootstrap
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

# MCP client and browser tests run on Node.js with the exact versions of tests/package-lock.json.
node-deps:
	cd tests && npm ci --no-audit --no-fund --loglevel=error

test-release: release node-deps
	ctest --preset release

test-asan-ubsan: asan-ubsan node-deps
	ctest --preset asan-ubsan

clean:
	rm -rf build
