# Two entry points for a fresh Debian machine: `make play` and `make test`.
# `make install PREFIX=...` and `make uninstall` put the product in place and take it away again.
# `make windows` cross-compiles kestrune.exe; `make windows-test` runs its tests under wine.
BUILD ?= build
BUILD_TYPE ?= Release
SANITIZE ?= OFF
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WINDOWS_BUILD ?= build-windows
PREFIX ?= /usr/local
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_PLAIN_BUILD ?= build-fuzz-plain
FUZZ_LONG_SECONDS ?= 7200
FUZZ_JOBS ?= 1
FUZZ_CORPUS ?= fuzz-corpus

.PHONY: play test build deps configure clean windows windows-deps windows-test install uninstall \
  fuzz fuzz-long fuzz-deps

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKESTRUNE_SANITIZE=$(SANITIZE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

play: build
	@./$(BUILD)/app/kestrune

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Both commands, the LV2 bundle, the SDK, the manual pages and the docs under $(PREFIX); `make uninstall`
# removes what the last install from this build wrote (DESTDIR is honoured by both).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	cmake -DMANIFEST=$(abspath $(BUILD))/install_manifest.txt -P cmake/KestruneUninstall.cmake

# The song compiler and packer run on this machine, so they come from the host build. The
# build fails when kestrune.exe outgrows its size limit (cmake/KestrunePlayer.cmake).
windows: windows-deps configure
	cmake --build $(BUILD) -j $(JOBS) --target kestrune-song-build kestrune-song-pack
	./scripts/fetch-lz4-source.sh $(abspath $(WINDOWS_BUILD))/lz4-source
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TOOLS=OFF -DKESTRUNE_BENCH=OFF \
	  -DKESTRUNE_SONG_COMPILER=$(abspath $(BUILD))/tools/kestrune-song-build \
	  -DKESTRUNE_SONG_PACKER=$(abspath $(BUILD))/data/kestrune-song-pack \
	  -DKESTRUNE_LZ4_SOURCE=$(abspath $(WINDOWS_BUILD))/lz4-source
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "$(WINDOWS_BUILD)/app/kestrune.exe: $$(stat -c %s $(WINDOWS_BUILD)/app/kestrune.exe) bytes, stripped"

windows-deps:
	KESTRUNE_WINDOWS=1 ./scripts/install-deps.sh

windows-test: windows
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS under AddressSanitizer and UndefinedBehaviorSanitizer. New
# inputs go to $(FUZZ_BUILD)/corpus, crashes to $(FUZZ_BUILD)/findings; the seeds in tests/fuzz
# are only read. Fails if any target finds a crash.
fuzz: fuzz-deps
	$(call fuzz_build,$(FUZZ_BUILD),ON)
	./scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus

# Hours of fuzzing: every target FUZZ_LONG_SECONDS without sanitizers (several times faster, so it
# reaches inputs the sanitizer runs do not), then as long under them. Both builds share one corpus
# in FUZZ_CORPUS, which a later run resumes from; FUZZ_JOBS processes per target. Both render
# briefly per input; at the end the whole corpus is replayed without sanitizers at the two seconds
# `make test` renders.
fuzz-long: fuzz-deps
	$(call fuzz_build,$(FUZZ_PLAIN_BUILD),OFF)
	$(call fuzz_build,$(FUZZ_BUILD),ON)
	@status=0; for b in $(FUZZ_PLAIN_BUILD) $(FUZZ_BUILD); do \
	  ./scripts/fuzz.sh $$b $(FUZZ_LONG_SECONDS) $(FUZZ_CORPUS) -fork=$(FUZZ_JOBS) \
	    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 || status=1; \
	done; ./scripts/fuzz-replay.sh $(FUZZ_PLAIN_BUILD) $(FUZZ_CORPUS) || status=1; exit $$status

define fuzz_build
	cmake -S . -B $(1) -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=$(2) -DKESTRUNE_FUZZ=ON \
	  -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF
	cmake --build $(1) -j $(JOBS) --target fuzz_targets
endef

fuzz-deps:
	KESTRUNE_FUZZ=1 ./scripts/install-deps.sh

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(FUZZ_BUILD) $(FUZZ_PLAIN_BUILD)
