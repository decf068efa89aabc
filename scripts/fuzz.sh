#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, over a corpus folder it adds to, the
# seeds and the saved findings (only read). Further arguments go to each target (-fork=N for long
# runs). Crashes land in BUILD/findings/<target>; fails if any target found one in this run.
# Usage: scripts/fuzz.sh BUILD SECONDS CORPUS [libFuzzer options...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 seconds=$2 corpus=$3
shift 3
status=0
# Findings of earlier runs do not count again.
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT
for t in $(cat "$build/fuzz-targets.txt"); do
  seeds=(tests/fuzz/corpus/"$t" tests/fuzz/regressions/"$t")
  mkdir -p "$corpus/$t" "$build/findings/$t"
  # Inputs as long as the largest seed, and never less than libFuzzer's own default.
  max_len=$(find "${seeds[@]}" -type f -printf '%s\n' | sort -n | tail -1)
  max_len=$((max_len > 4096 ? max_len : 4096))
  echo "fuzzing $t in $build for $seconds s (inputs up to $max_len bytes)"
  nice -n 19 "./$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=60 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" "$@" \
    "$corpus/$t" "${seeds[@]}" || status=1
  if [ -n "$(find "$build/findings/$t" -type f -newer "$marker")" ]; then
    echo "$t: findings in $build/findings/$t" >&2
    status=1
  fi
done
exit $status
