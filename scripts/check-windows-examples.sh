#!/usr/bin/env bash
# Installs a Windows build and a Linux build into temporary prefixes and builds the examples for
# Windows against them: the Windows SDK with the installed toolchain file, the song compiler and
# packer of the Linux one.
# - own-player: the build fails when the player outgrows its size limit. The player runs under
#   wine as kestrune.exe does in the Windows build's end-to-end test (into a null sink, ended with
#   Escape), and its recording must match the installed song tool's render of the same song.
# - render-c (pkg-config) and live-midi (CMake package) link kestrune.dll, which must export only
#   kestrune_ functions. Under wine, render-c's samples must be the Linux song tool's and
#   live-midi's those of the same example built for Linux, bit for bit. render-c plays a song
#   image compiled on Linux, a source that names a MIDI file and a MIDI file alone (the DLL reads
#   them with its own parser, the Linux tool through portSMF), and must refuse a source naming a
#   MIDI file outside the source's folder.
# - game-loop (CMake package) links a static SDL2 that scripts/build-sdl2-mingw.sh cross-builds
#   from Debian's sources (Debian packages none for mingw-w64) and imports no DLL but kestrune.dll
#   and the system's. Under wine its demo runs with SDL's dummy video driver and its own sound
#   driver through wine's into a null sink: it must switch songs, end with 0 and be heard there.
# Usage: scripts/check-windows-examples.sh BUILD WINDOWS_BUILD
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

# The C interface's DLL: only the kestrune_ functions leave it.
dll=$work/windows/bin/kestrune.dll
exports=$(x86_64-w64-mingw32-objdump -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $3}')
foreign=$(grep -v '^kestrune_' <<<"$exports" || true)
if [ -z "$exports" ] || [ -n "$foreign" ]; then
  echo "kestrune.dll exports more than kestrune_ functions (or none):" >&2
  echo "$foreign" >&2
  exit 1
fi
wine_run=$windows_build/wine_run.sh

# render-c: C99, every warning an error, found through the Windows prefix's pkg-config file alone.
mkdir -p "$work/render-c"
# shellcheck disable=SC2046
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Werror -pedantic examples/render-c/render.c \
  -o "$work/render-c/render-c.exe" \
  $(PKG_CONFIG_LIBDIR="$work/windows/lib/pkgconfig" PKG_CONFIG_PATH='' pkg-config --cflags --libs kestrune)
cp "$dll" "$work/render-c/"
"$work/linux/bin/kestrune-song" build songs/speech_demo.toml -o "$work/speech_demo.song" >/dev/null
python3 tests/sdk/same_samples.py "$work/render-c/render-c.exe" "$work/linux/bin/kestrune-song" \
  "$work/speech_demo.song" "$work/render-c-out" "$wine_run"
# MIDI files: named by a source (the song's own manifest) and alone (the General MIDI bank).
python3 tests/sdk/same_samples.py "$work/render-c/render-c.exe" "$work/linux/bin/kestrune-song" \
  songs/speech_demo.toml "$work/render-c-out" "$wine_run"
python3 tests/sdk/same_samples.py "$work/render-c/render-c.exe" "$work/linux/bin/kestrune-song" \
  examples/own-player/tune.mid "$work/render-c-out" "$wine_run"
# A source may name only files in its own folder, whichever separator leads out of it.
mkdir -p "$work/outside"
cp songs/speech_demo.mid "$work/"
cat >"$work/outside/song.toml" <<'EOF'
[song]
bank = "gm"
midi = '..\speech_demo.mid'
EOF
if "$wine_run" "$work/render-c/render-c.exe" "$work/outside/song.toml" "$work/outside.wav" \
  >/dev/null 2>"$work/outside.log"; then
  echo "render-c.exe rendered a MIDI file outside its source's folder" >&2
  exit 1
fi
grep -q 'lies outside the source' "$work/outside.log"

# live-midi: through the CMake package, for Windows and for Linux; the same samples from both.
cmake -S examples/live-midi -B "$work/live-midi" -DCMAKE_TOOLCHAIN_FILE="$package/mingw-w64-x86_64.cmake" \
  -DKestrune_DIR="$package" -DKESTRUNE_SONG_COMPILER="$tools/kestrune-song-build" \
  -DKESTRUNE_SONG_PACKER="$tools/kestrune-song-pack" >/dev/null
cmake --build "$work/live-midi" >/dev/null
cp "$dll" "$work/live-midi/"
cmake -S examples/live-midi -B "$work/live-midi-linux" -DCMAKE_PREFIX_PATH="$work/linux" >/dev/null
cmake --build "$work/live-midi-linux" >/dev/null
"$wine_run" "$work/live-midi/live-midi.exe" examples/live-midi/bank.toml "$work/live.wav" \
  >"$work/live.log"
grep -q 'frames' "$work/live.log"
"$work/live-midi-linux/live-midi" examples/live-midi/bank.toml "$work/live-linux.wav" >/dev/null
test "$(stat -c %s "$work/live.wav")" -gt 100000
if ! cmp -s "$work/live.wav" "$work/live-linux.wav"; then
  echo "live-midi.exe under wine wrote other samples than live-midi on Linux" >&2
  exit 1
fi
echo "render-c.exe and live-midi.exe under wine: the same samples as on Linux"

# game-loop: against a static SDL2 cross-built from Debian's sources, which Debian packages not
# for mingw-w64 (scripts/build-sdl2-mingw.sh checks the tarball's hash; the result is cached).
sdl2=$(./scripts/build-sdl2-mingw.sh)
cmake -S examples/game-loop -B "$work/game-loop" -DCMAKE_TOOLCHAIN_FILE="$package/mingw-w64-x86_64.cmake" \
  -DKestrune_DIR="$package" -DSDL2_DIR="$sdl2/lib/cmake/SDL2" \
  -DKESTRUNE_SONG_COMPILER="$tools/kestrune-song-build" \
  -DKESTRUNE_SONG_PACKER="$tools/kestrune-song-pack" >/dev/null
cmake --build "$work/game-loop" >/dev/null
game_loop=$work/game-loop/game-loop.exe
# SDL2, libgcc and the threads library are linked in: besides kestrune.dll it needs only what
# every Windows has.
imports=$(x86_64-w64-mingw32-objdump -p "$game_loop" | awk '/DLL Name:/ {print $3}')
system='kernel32|user32|gdi32|winmm|imm32|ole32|oleaut32|version|advapi32|setupapi|shell32|msvcrt'
foreign=$(grep -v -i -x -E "kestrune\.dll|($system)\.dll" <<<"$imports" || true)
if ! grep -q -x 'kestrune.dll' <<<"$imports" || [ -n "$foreign" ]; then
  echo "game-loop.exe imports other DLLs than kestrune.dll and the system's:" >&2
  echo "$imports" >&2
  exit 1
fi
cp "$dll" "$work/game-loop/"
# The Linux check's two songs, as sources: the DLL compiles them and reads the MIDI files they name.
songs=(songs/speech_demo.toml examples/own-player/tune.toml)
status=0
python3 tests/win32/game_loop_under_wine.py "$windows_build/wine_run.sh" "$game_loop" "${songs[@]}" \
  >"$work/game-loop.log" 2>&1 || status=$?
# 77 as for little-tune.exe above.
if [ "$status" -ne 0 ] && { [ "$status" -ne 77 ] || [ "${KESTRUNE_E2E:-0}" = 1 ]; }; then
  cat "$work/game-loop.log" >&2
  exit 1
fi
echo "game-loop.exe ($(stat -c %s "$game_loop") bytes) under wine:"
grep -E 'heard|PASSED|SKIPPED' "$work/game-loop.log"
