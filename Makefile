# Tandrel Desktop. Two commands matter on a fresh Debian 12 machine:
#   make run    install what is missing, build, and open the app
#   make test   install what is missing, build, and run every test
# and, for installing it: make package   the Debian packages in $(BUILD)/ (tandrel-desktop_*.deb)
# Windows (cross-compiled with mingw-w64, tested under Wine):
#   make windows        $(WINDOWS_BUILD)/tandrel-desktop.exe, tandrel-invoke.exe and the installer
#   make test-windows   the host's tests for Windows under Wine, and the installer's
#   make windows-release  the same programs and installer, Authenticode-signed (TANDREL_SIGN_PFX,
#                       TANDREL_SIGN_PASSWORD_FILE; see the README); refuses to build unsigned
BUILD ?= build
WINDOWS_BUILD ?= build-windows
JOBS ?= $(shell nproc)

FUZZ_SECONDS ?= 30

.PHONY: run test deps interface host package bench clean fuzz test-sanitize windows test-windows windows-release signing-configured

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

test: host windows
	@WINDOWS_BUILD=$(WINDOWS_BUILD) bash scripts/test-all $(BUILD)

bench: host
	@bash scripts/bench-all $(BUILD)

# libFuzzer targets (tests/fuzz), each run for FUZZ_SECONDS from its seed corpus.
fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash scripts/fuzz build-fuzz

# The host tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	JOBS=$(JOBS) bash scripts/test-sanitize build-sanitize

# The Windows libraries are built once into a cache outside the tree (scripts/build-windows-deps).
windows: interface
	deps=$$(JOBS=$(JOBS) bash scripts/build-windows-deps) && \
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DTANDREL_WINDOWS_DEPS="$$deps" -DCMAKE_BUILD_TYPE=Release -DTANDREL_WERROR=ON >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# A release: signed, or not at all. The configuration fails without a usable certificate, and
# every program the installer carries and the installer itself must carry a signature.
windows-release: signing-configured interface
	deps=$$(JOBS=$(JOBS) bash scripts/build-windows-deps) && \
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DTANDREL_WINDOWS_DEPS="$$deps" -DCMAKE_BUILD_TYPE=Release -DTANDREL_WERROR=ON \
	  -DTANDREL_SIGNING_REQUIRED=ON >/dev/null
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target windows-installer
	@for f in $(WINDOWS_BUILD)/installer-files/*.exe $(WINDOWS_BUILD)/tandrel-desktop_*_x64-setup.exe; do \
	  out=$$(mktemp -u); osslsigncode extract-signature -in "$$f" -out "$$out" >/dev/null 2>&1; rc=$$?; rm -f "$$out"; \
	  [ $$rc -eq 0 ] || { echo "windows-release: $$f is not signed"; exit 1; }; \
	done
	@ls $(WINDOWS_BUILD)/tandrel-desktop_*_x64-setup.exe

signing-configured:
	@bash packaging/windows/sign --configured || \
	  { echo "windows-release: a release is signed; set TANDREL_SIGN_PFX and TANDREL_SIGN_PASSWORD_FILE (see the README)"; exit 1; }

test-windows: windows
	@bash scripts/test-windows $(WINDOWS_BUILD)

clean:
	rm -rf $(BUILD) dist build-fuzz build-sanitize $(WINDOWS_BUILD)
