#!/usr/bin/env bash
# Cross-builds a static SDL2 for 64-bit Windows from Debian's source tarball and prints the prefix
# it is installed in. Debian packages no SDL2 for mingw-w64; the examples need it for game-loop.
# The tarball is refused unless its SHA-256 is the pinned one (taken from Debian bookworm's signed
# Sources index), so no downloaded code is built unchecked. The prefix is kept under
# ${XDG_CACHE_HOME:-~/.cache}/kestrune/, keyed by that hash, this script, the toolchain file and
# the compiler's version: a later run with all four unchanged builds nothing.
# KESTRUNE_SDL2_URL fetches the same tarball from elsewhere (a mirror, or file:// for a local
# copy); the hash holds all the same.
# Usage: scripts/build-sdl2-mingw.sh   (progress on standard error, the prefix on standard output)
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."
version=2.26.5
url=${KESTRUNE_SDL2_URL:-http://deb.debian.org/debian/pool/main/libs/libsdl2/libsdl2_${version}+dfsg.orig.tar.gz}
sha256=b3f2c822151804125d08db94c65852f711c2e5df2145a59da120748dc32eb9c3
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake
compiler=x86_64-w64-mingw32-gcc-posix

command -v "$compiler" >/dev/null || {
  echo "build-sdl2-mingw.sh: $compiler is missing (KESTRUNE_WINDOWS=1 scripts/install-deps.sh)" >&2
  exit 1
}
key=$({
  echo "$sha256"
  cat "$self" "$toolchain"
  "$compiler" -dumpfullversion
} | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/kestrune
prefix=$cache/sdl2-$version-mingw-$key
if [ -f "$prefix/lib/cmake/SDL2/SDL2Config.cmake" ]; then
  echo "SDL2 $version for mingw-w64: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# Two runs at once (two worktrees, say) build it once: the second waits and finds it.
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/lib/cmake/SDL2/SDL2Config.cmake" ]; then
  echo "$prefix"
  exit 0
fi
work=$(mktemp -d /tmp/kestrune-sdl2.XXXXXX)
stage=$prefix.stage
trap 'rm -rf "$work" "$stage"' EXIT
start=$SECONDS

tarball=$work/libsdl2_${version}+dfsg.orig.tar.gz
curl -fsSL --retry 3 -o "$tarball" "$url" || {
  echo "build-sdl2-mingw.sh: cannot download $url" >&2
  exit 1
}
actual=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ "$actual" != "$sha256" ]; then
  echo "build-sdl2-mingw.sh: $url has SHA-256 $actual, not the pinned $sha256; not building it" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work"
source_dir=$work/SDL2-$version
[ -f "$source_dir/CMakeLists.txt" ] || {
  echo "build-sdl2-mingw.sh: no SDL2-$version/CMakeLists.txt in $url" >&2
  exit 1
}

# Static, and only what a program with a window, keyboard events and a sound callback needs: no
# renderer, GPU interfaces, joysticks, haptics, sensors or power status. ccache is left out so
# the first build costs what it costs on a fresh machine.
cmake -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_CCACHE=OFF -DSDL2_DISABLE_UNINSTALL=ON \
  -DSDL_RENDER=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF \
  -DSDL_POWER=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF -DSDL_RENDER_D3D=OFF \
  -DSDL_XINPUT=OFF >"$work/configure.log" 2>&1 || {
  tail -n 40 "$work/configure.log" >&2
  exit 1
}
cmake --build "$work/build" -j "$(nproc)" >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log" >&2
  exit 1
}
# Staged beside the cache and renamed in whole, so a prefix that exists is a finished one; its
# pkg-config and CMake files name the final place.
rm -rf "$stage" "$prefix"
DESTDIR=$stage cmake --install "$work/build" >/dev/null
cp "$source_dir/LICENSE.txt" "$stage$prefix/"
mv "$stage$prefix" "$prefix"
echo "SDL2 $version for mingw-w64: built in $((SECONDS - start)) s into $prefix" >&2
echo "$prefix"
