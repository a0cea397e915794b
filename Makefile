# Entry points: `make run` builds and starts the program, `make test` builds
# with the sanitizers and runs every test, `make bench` runs the benchmarks.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CONFIGURE_FLAGS := $(if $(CI),-DMURMO_WERROR=ON,)

.PHONY: all deps test run bench build-dev build-release ui-test format format-check clean

all: build-dev

deps:
	@scripts/install-deps

build-dev: deps
	cmake --preset dev $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset dev -j $(JOBS)

build-release: deps
	cmake --preset release $(CONFIGURE_FLAGS) >/dev/null
	cmake --build --preset release -j $(JOBS)

ui-test: deps
	@if [ -f ui/package.json ]; then cd ui && npm test; fi

test: format-check build-dev ui-test
	scripts/test-env ctest --preset dev -j $(JOBS)

# On a desktop session against the local service; without a display, in the
# headless session of scripts/test-env (see scripts/run).
run: build-release
	@scripts/run

bench: build-release
	scripts/test-env cmake --build --preset release --target bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
	@if [ -f ui/package.json ]; then cd ui && npm run -s format; fi

format-check: deps
	scripts/format-check

clean:
	rm -rf build
