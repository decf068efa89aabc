#!/usr/bin/env bash
# Installs a Windows build and a Linux build into temporary prefixes and builds the own-player
# example for Windows against them: the Windows SDK with the installed toolchain file, the song
# compiler and packer of the Linux one. The build fails when the player outgrows its size limit.
# Then the player runs under wine as kestrune.exe does in the Windows build's end-to-end test
# (into a null sink, ended with Escape), and its recording must match the installed song tool's
# render of the same song. Usage: scripts/check-windows-examples.sh BUILD WINDOWS_BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: check-windows-examples.sh BUILD WINDOWS_BUILD}
windows_build=${2:?usage: check-windows-examples.sh BUILD WINDOWS_BUILD}
windows_build=$(cd "$windows_build" && pwd)  # wine takes only an absolute prefix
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

"$work/linux/bin/kestrune-song" render examples/own-player/tune.toml --raw -o "$work/tune.raw" \
  2>/dev/null
status=0
# The end-to-end test's wine prefix, made by make windows-test; wine_run.sh makes it otherwise.
python3 tests/win32/play_under_wine.py "$windows_build/wine_run.sh" \
  "$work/own-player/little-tune.exe" "$windows_build/tests/win32/send_escape.exe" \
  "$windows_build/tests/win32/kestrune_wine_compare.exe" "$windows_build/wineprefix-e2e" \
  "$work/tune.raw" "Now Playing: 'Little Tune' by the Kestrune examples" \
  >"$work/wine.log" 2>&1 || status=$?
# 77: wine or a sound server cannot start here, which the test reports as a skip; not so in CI
# (KESTRUNE_E2E=1), which installs both.
if [ "$status" -ne 0 ] && { [ "$status" -ne 77 ] || [ "${KESTRUNE_E2E:-0}" = 1 ]; }; then
  cat "$work/wine.log" >&2
  exit 1
fi
echo "little-tune.exe under wine:"
grep -E 'shut down|correlation|PASSED|SKIPPED' "$work/wine.log"
