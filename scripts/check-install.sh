#!/usr/bin/env bash
# Installs into a temporary prefix, runs both commands and the LV2 tools from there, builds the
# examples against the installed SDK and runs them, then uninstalls and checks that nothing is
# left. Usage: scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d /tmp/kestrune-install.XXXXXX)
examples=$(mktemp -d /tmp/kestrune-examples.XXXXXX)
trap 'rm -rf "$prefix" "$examples"' EXIT
make --no-print-directory install BUILD="$build" PREFIX="$prefix" >/dev/null

# The player exits cleanly on Escape, with or without a sound device.
printf '\033' | timeout 20 "$prefix/bin/kestrune" >/dev/null
# grep reads all of its input (no -q): an early exit would end the writer with SIGPIPE.
"$prefix/bin/kestrune-song" params | grep '^patch parameters:' >/dev/null
grep -q '^\.TH KESTRUNE-SONG' "$prefix/share/man/man1/kestrune-song.1"
test -f "$prefix/share/man/man1/kestrune.1"
grep -q '^\.SH KEYS' "$prefix/share/man/man1/kestrune-song.1"
test -f "$prefix/share/kestrune/banks/gm.toml"
grep -q '^\.TH KESTRUNE 3' "$prefix/share/man/man3/kestrune.3"
test -f "$prefix/share/doc/kestrune/plugin.md"
test -f "$prefix/share/doc/kestrune/LICENSE"

export LV2_PATH="$prefix/lib/lv2"
uri=urn:kestrune:lv2:instrument
lv2ls | grep -x "$uri" >/dev/null
lv2info "$uri" | grep 'Symbol: *program' >/dev/null
# The patch settings are parameters, which lv2info does not list: the description declares them.
grep -q '<urn:kestrune:lv2:param:osc1_mode>' "$prefix/lib/lv2/kestrune.lv2/kestrune.ttl"
timeout 120 lv2bench "$uri" | grep "$uri" >/dev/null

./scripts/check-examples.sh "$prefix" "$examples" "$build/tests/e2e/kestrune_e2e_compare"

make --no-print-directory uninstall BUILD="$build" >/dev/null
left=$(find "$prefix" -type f -o -type d \( -name kestrune -o -name Kestrune -o -name kestrune.lv2 \))
if [ -n "$left" ]; then
  echo "left behind by uninstall:" >&2
  echo "$left" >&2
  exit 1
fi
echo "install check: kestrune, kestrune-song, the LV2 bundle and the SDK's examples ran from" \
  "$prefix and uninstalled"
