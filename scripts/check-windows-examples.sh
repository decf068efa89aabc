#!/usr/bin/env bash
# Installs a Windows build and a Linux build into temporary prefixes and builds the own-player
# example for Windows against them: the Windows SDK with the installed toolchain file, the song
# compiler and packer of the Linux one. Usage: scripts/check-windows-examples.sh BUILD WINDOWS_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: check-windows-examples.sh BUILD WINDOWS_BUILD}
windows_build=${2:?usage: check-windows-examples.sh BUILD WINDOWS_BUILD}
work=$(mktemp -d /tmp/kestrune-windows-examples.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/linux" >/dev/null
cmake --install "$windows_build" --prefix "$work/windows" >/dev/null
package=$(dirname "$(find "$work/windows" -name KestruneConfig.cmake | head -n 1)")
tools=$work/linux/libexec/kestrune
cmake -S examples/own-player -B "$work/own-player" -DCMAKE_TOOLCHAIN_FILE="$package/mingw-w64-x86_64.cmake" \
  -DKestrune_DIR="$package" -DKESTRUNE_SONG_COMPILER="$tools/kestrune-song-build" \
  -DKESTRUNE_SONG_PACKER="$tools/kestrune-song-pack" >/dev/null
cmake --build "$work/own-player" | grep 'little-tune.exe:'
test -f "$work/own-player/little-tune.exe"
