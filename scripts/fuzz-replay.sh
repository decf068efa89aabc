#!/usr/bin/env bash
# Replays every input of a fuzz corpus once through a fuzz build at a render length of SECONDS
# (default 2, the length `make test` replays the saved inputs at), for faults that show only past
# the fuzz runs' short renders. Crashes land in BUILD/findings/<target>; fails if any input fails
# (a target's replay stops at its first failing input).
# Usage: scripts/fuzz-replay.sh BUILD CORPUS [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1 corpus=$2 seconds=${3:-2}
status=0
for t in $(cat "$build/fuzz-targets.txt"); do
  [ -d "$corpus/$t" ] || continue
  mkdir -p "$build/findings/$t"
  max_len=$(find "$corpus/$t" -type f -printf '%s\n' | sort -n | tail -1)
  max_len=$((${max_len:-0} > 4096 ? max_len : 4096))
  echo "replaying $corpus/$t in $build at $seconds s per input"
  KESTRUNE_FUZZ_RENDER_SECONDS=$seconds nice -n 19 "./$build/tests/fuzz/fuzz_$t" -runs=0 \
    -max_len="$max_len" -timeout=600 -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
    "$corpus/$t" || status=1
done
exit $status
