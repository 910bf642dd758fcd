# Tandrel Desktop. Two commands matter on a fresh Debian 12 machine:
#   make run    install what is missing, build, and open the app
#   make test   install what is missing, build, and run every test
# and, for installing it: make package   the Debian packages in $(BUILD)/ (tandrel-desktop_*.deb)
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 30

.PHONY: run test deps interface host package bench clean fuzz test-sanitize

deps:
	@bash scripts/install-deps

interface: deps
	npm run --silent build

host: interface
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTANDREL_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: host
	@bash scripts/run-app $(BUILD)

package: host
	cd $(BUILD) && cpack -G DEB >/dev/null
	@ls $(BUILD)/*.deb

test: host
	@bash scripts/test-all $(BUILD)

bench: host
	@bash scripts/bench-all $(BUILD)

# libFuzzer targets (tests/fuzz), each run for FUZZ_SECONDS from its seed corpus.
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz build-fuzz

# The host tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	JOBS=$(JOBS) bash scripts/test-sanitize build-sanitize

clean:
	rm -rf $(BUILD) dist build-fuzz build-sanitize
