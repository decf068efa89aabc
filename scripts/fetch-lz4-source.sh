#!/usr/bin/env bash
# Puts Debian's source of the LZ4 library (lz4.c, lz4.h and its licence) into DIR for the
# Windows build, for which Debian packages no LZ4 library. apt fetches it from the system's own
# Debian archive and checks it against the archive's signed index. Does nothing when DIR has it.
set -euo pipefail
dest=${1:?usage: fetch-lz4-source.sh DIR}
if [ -f "$dest/lz4.c" ] && [ -f "$dest/lz4.h" ]; then exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"

# The system's Debian entries as source entries, in a private list: the system's own apt
# configuration and state stay untouched.
: > "$work/sources.list"
: > "$work/debian.sources"
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >> "$work/sources.list"
fi
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$work/debian.sources"
fi
mkdir -p "$work/parts"
cp "$work/debian.sources" "$work/parts/debian.sources"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=$(id -un)"
  -qq)
apt-get "${apt_options[@]}" update
# The same version as the Linux build's library where one is installed.
version=$(dpkg-query -W -f='${Version}' liblz4-dev 2>/dev/null || true)
cd "$work/src"
if [ -z "$version" ] || ! apt-get "${apt_options[@]}" source "lz4=$version" > /dev/null; then
  apt-get "${apt_options[@]}" source lz4 > /dev/null
fi
lib=$(echo "$work"/src/lz4-*/lib)
[ -f "$lib/lz4.c" ] || { echo "fetch-lz4-source.sh: no lz4.c in the fetched sources" >&2; exit 1; }
mkdir -p "$dest"
cp "$lib/lz4.c" "$lib/lz4.h" "$lib/LICENSE" "$dest/"
echo "LZ4 sources for the Windows build: $dest ($(basename "$(dirname "$lib")"))"
