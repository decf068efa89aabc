# Two entry points for a fresh Debian machine: `make play` and `make test`.
# `make windows` cross-compiles kestrune.exe; `make windows-test` runs its tests under wine.
BUILD ?= build
BUILD_TYPE ?= Release
SANITIZE ?= OFF
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
WINDOWS_BUILD ?= build-windows

.PHONY: play test build deps configure clean windows windows-deps windows-test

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

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
