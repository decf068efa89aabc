#!/usr/bin/env bash
# Renders General MIDI files from Debian packages with no manifest (the built-in bank) and prints
# their integrated loudness, true peak and clipped samples as a table. The files stay where their
# packages put them; the format 0 entry is a merge of one of them made on the fly.
#   scripts/gm-check.sh [path/to/kestrune-song]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/tools/kestrune-song}
[ -x "$tool" ] || { echo "no song tool at $tool: build it first (make build)" >&2; exit 1; }

packages=(openttd-openmsx planetblupi-music-midi mma python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

msx=/usr/share/games/openttd/baseset/openmsx
blupi=/usr/share/planetblupi/music
mma=/usr/share/doc/mma/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/scripts/gm-merge-type0.py" "$msx/keep_on_rolling.mid" "$work/keep_on_rolling-type0.mid"

files=(
  "$msx/tttheme2.mid"
  "$msx/keep_on_rolling.mid"
  "$work/keep_on_rolling-type0.mid"
  "$msx/harp_harmony.mid"
  "$msx/midnight_snow_run.mid"
  "$msx/be_sharp_bw_redfarn.mid"
  "$msx/no_work_song_redfarn.mid"
  "$msx/busy_schedule.mid"
  "$msx/modern_motion.mid"
  "$blupi/music001.mid"
  "$blupi/music009.mid"
  "$mma/midi-inc/mid2seq/countme.mid"
  "$mma/tutorial/deep-river.mid"
  "$mma/midi-inc/rec1.mid"
  "$mma/midi-inc/drum.mid"
)

printf '| file | length s | integrated LUFS | true peak dBTP | clipped samples |\n'
printf '|---|---|---|---|---|\n'
status=0
for f in "${files[@]}"; do
  log=$(nice "$tool" render "$f" -o "$work/out.wav" 2>&1) || { echo "$f: $log" >&2; status=1; continue; }
  line=$(grep 'integrated loudness' <<<"$log")
  seconds=$(grep -o '[0-9.]* s of audio' <<<"$log" | cut -d' ' -f1)
  lufs=$(sed -E 's/.*loudness ([^ ]+) LUFS.*/\1/' <<<"$line")
  peak=$(sed -E 's/.*true peak ([^ ]+) dBTP.*/\1/' <<<"$line")
  clipped=$(sed -E 's/.*dBTP, ([0-9]+) clipped.*/\1/' <<<"$line")
  printf '| %s | %s | %s | %s | %s |\n' "$(basename "$f")" "$seconds" "$lufs" "$peak" "$clipped"
  [ "$clipped" = 0 ] || status=1
done
exit $status
