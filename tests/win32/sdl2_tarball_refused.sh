#!/usr/bin/env bash
# scripts/build-sdl2-mingw.sh must refuse a tarball whose hash is not the pinned one before it
# unpacks or builds anything, and leave no SDL2 prefix behind.
set -euo pipefail
script=${1:?usage: sdl2_tarball_refused.sh BUILD_SDL2_SCRIPT}
work=$(mktemp -d /tmp/kestrune-sdl2-refused.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A source that would leave a mark if it were configured.
mkdir -p "$work/SDL2-2.26.5"
cat >"$work/SDL2-2.26.5/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(impostor C)
file(WRITE "$work/built" "")
CMAKE
tar -czf "$work/impostor.tar.gz" -C "$work" SDL2-2.26.5
status=0
KESTRUNE_SDL2_URL="file://$work/impostor.tar.gz" XDG_CACHE_HOME="$work/cache" \
  "$script" >"$work/out" 2>"$work/err" || status=$?
fail() {
  echo "$1" >&2
  cat "$work/err" >&2
  exit 1
}
[ "$status" -ne 0 ] || fail "a tarball with another hash was accepted"
grep -q 'not the pinned' "$work/err" || fail "the refusal does not say why"
[ ! -e "$work/built" ] || fail "the refused tarball was configured"
[ ! -s "$work/out" ] || fail "a prefix was printed for a refused tarball"
if find "$work/cache" -mindepth 2 -type d | grep -q .; then
  fail "a refused tarball left a prefix in the cache"
fi
echo "a tarball with another hash was refused"
