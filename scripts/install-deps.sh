#!/usr/bin/env bash
# Installs the Debian packages the build and tests need. As root it installs
# what is missing; otherwise it names what is missing and fails.
set -euo pipefail
packages=(build-essential cmake pkg-config libgtest-dev libbenchmark-dev
  libasound2-dev liblz4-dev libsndfile1-dev libcli11-dev libtomlplusplus-dev libportsmf-dev
  libebur128-dev lv2-dev liblilv-dev lilv-utils sordi libsamplerate0-dev
  jalv jackd2 python3 libsdl2-dev)
if [ "${KESTRUNE_E2E:-0}" = 1 ]; then
  packages+=(pulseaudio pulseaudio-utils libasound2-plugins python3 tmux)
fi
if [ "${KESTRUNE_FUZZ:-0}" = 1 ]; then
  # libFuzzer and the sanitizers' runtimes come with clang's compiler-rt.
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "${KESTRUNE_WINDOWS:-0}" = 1 ]; then
  # The cross compiler, GoogleTest's sources to build with it, and wine to run the results;
  # dpkg-dev unpacks the LZ4 sources that scripts/fetch-lz4-source.sh fetches; curl fetches
  # the SDL2 sources that scripts/build-sdl2-mingw.sh builds.
  packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine64 python3 dpkg-dev
    curl)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
