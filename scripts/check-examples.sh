#!/usr/bin/env bash
# Builds every example in examples/ against an installed SDK, as a user of it would, and runs
# them. With the end-to-end comparator of a build (tests/e2e) and a sound server, the own
# player's recording through a null sink is checked against an offline render of its song.
# Usage: scripts/check-examples.sh PREFIX WORK_DIR [E2E_COMPARE]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1
work=$2
compare=${3:-}
pc_dir=$(dirname "$(find "$prefix" -name kestrune.pc | head -n 1)")
lib_dir=$(dirname "$pc_dir")
export PKG_CONFIG_PATH="$pc_dir"

# Only the C interface's functions leave the shared library.
foreign=$(nm -D --defined-only "$lib_dir/libkestrune.so" | awk '{print $3}' | grep -v '^kestrune_' || true)
if [ -n "$foreign" ]; then
  echo "libkestrune.so exports more than kestrune_ functions:" >&2
  echo "$foreign" >&2
  exit 1
fi

# render-c: C99, every warning an error, found through pkg-config; its WAV is the song tool's.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic examples/render-c/render.c -o "$work/render-c" \
  $(pkg-config --cflags --libs kestrune) -Wl,-rpath,"$lib_dir" -lm
python3 tests/sdk/same_samples.py "$work/render-c" "$prefix/bin/kestrune-song" \
  songs/speech_demo.toml "$work/render-c-out" >/dev/null

# The CMake package: the other examples, each a project of its own.
for example in own-player live-midi game-loop; do
  cmake -S "examples/$example" -B "$work/$example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$example" >/dev/null
done
# A limit of one's own is honoured: a player whose code outgrows it fails the build.
cmake -S examples/own-player -B "$work/own-player-tight" -DCMAKE_PREFIX_PATH="$prefix" \
  -DKESTRUNE_PLAYER_CODE_LIMIT=32768 >/dev/null
if cmake --build "$work/own-player-tight" >"$work/tight.log" 2>&1; then
  echo "a player over a limit of 32768 bytes of code was built" >&2
  exit 1
fi
grep -q 'over its limit of 32768' "$work/tight.log"
out=$(printf '\033' | timeout 20 "$work/own-player/little-tune" 2>/dev/null)
grep -q "Now Playing: 'Little Tune' by the Kestrune examples" <<<"$out"
if [ -x "$compare" ] && [ -n "${PULSE_SERVER:-}" ]; then
  status=0
  python3 tests/e2e/play_until_escape.py "$work/own-player/little-tune" "$compare" \
    "$work/own-player/little-tune_song/little-tune.song" \
    "Now Playing: 'Little Tune' by the Kestrune examples" >"$work/e2e.log" 2>&1 || status=$?
  # 77: no null sink could be made here, which the test reports as a skip.
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    cat "$work/e2e.log" >&2
    exit 1
  fi
fi
"$work/live-midi/live-midi" examples/live-midi/bank.toml "$work/live.wav" >/dev/null
test "$(stat -c %s "$work/live.wav")" -gt 100000
# SDL's dummy drivers stand in for a screen and a sound card; the demo presses Space itself.
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 20 "$work/game-loop/game-loop" \
  songs/speech_demo.toml examples/own-player/tune.toml --demo | grep -q "now playing"
echo "examples: render-c, own-player, live-midi and game-loop built against $prefix and ran"
