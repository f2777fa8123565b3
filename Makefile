# The two entry points: `make run` and `make test`. Both set the machine up first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test bench bench-pdf-process clean

setup:
	@bash tools/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then echo "zentrova: no display found (DISPLAY and WAYLAND_DISPLAY are unset)"; exit 1; fi
	@bash tools/dev-start.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if [ -f frontend/package.json ]; then cd frontend && npx vitest run; fi

bench: build
	@cmake --build $(BUILD) --target benchmarks

# pdfk convert beside pdftotext and mutool as whole processes (bench/README.md).
bench-pdf-process:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
	@cmake --build $(BUILD) --target bench_pdf_process

clean:
	rm -rf $(BUILD)
