# Tandrel Desktop. Two commands matter on a fresh Debian 12 machine:
#   make run    install what is missing, build, and open the app
#   make test   install what is missing, build, and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps interface host bench clean

deps:
	@bash scripts/install-deps

interface: deps
	npm run --silent build

host: interface
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: host
	@bash scripts/run-app $(BUILD)

test: host
	@bash scripts/test-all $(BUILD)

bench: host
	@bash scripts/bench-all $(BUILD)

clean:
	rm -rf $(BUILD) dist
