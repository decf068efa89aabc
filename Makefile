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

.PHONY: play test build deps configure clean windows windows-deps windows-test install uninstall \
  fuzz fuzz-deps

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
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_SANITIZE=ON -DKESTRUNE_FUZZ=ON \
	  -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@status=0; for t in $$(cat $(FUZZ_BUILD)/fuzz-targets.txt); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/findings/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  nice ./$(FUZZ_BUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/$$t/ $(FUZZ_BUILD)/corpus/$$t \
	    tests/fuzz/corpus/$$t tests/fuzz/regressions/$$t || status=1; \
	done; exit $$status

fuzz-deps:
	KESTRUNE_FUZZ=1 ./scripts/install-deps.sh

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(FUZZ_BUILD)
