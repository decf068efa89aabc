#!/usr/bin/env bash
# The instrument in jalv on JACK's dummy driver: it loads, takes a parameter given on the command
# line (which jalv sends as a patch:Set), lists the built-in bank's preset, and plays notes from a
# JACK MIDI sequencer; then restores a saved state and plays again.
# Skips (exit 77) when jalv or jackd is missing or the server does not start.
set -u
# JACK keeps its registry and sockets in /dev/shm, and servers that died there leave entries that
# refuse new ones ("too many servers"). As root, run in a mount namespace with a /dev/shm of its own.
if [ -z "${KESTRUNE_JACK_PRIVATE_SHM:-}" ] && [ "$(id -u)" = 0 ] &&
  unshare --mount true 2> /dev/null; then
  export KESTRUNE_JACK_PRIVATE_SHM=1
  exec unshare --mount -- sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm 2> /dev/null; exec "$0" "$@"' \
    "$0" "$@"
fi
bundle_dir=$1
for tool in jackd jalv jack_midiseq jack_connect jack_rec jack_wait; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
work=$(mktemp -d)
server="kestrune_jalv_$$"
export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap finish EXIT

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
if ! jack_wait -w -t 10 > /dev/null 2>&1; then
  echo "SKIP: the JACK dummy server did not start:"
  cat "$work/jackd.log"
  exit 77
fi

# Runs the instrument in jalv as client $1 with the further jalv options given, plays two notes
# into it from a JACK MIDI sequencer and records $1.wav; jalv's output goes to $1.out. jalv reads
# commands from a FIFO kept open until the end.
play_in_jalv() {
  local name=$1
  shift
  mkfifo "$work/$name.commands"
  LV2_PATH=$bundle_dir stdbuf -oL jalv -x -n "$name" "$@" urn:kestrune:lv2:instrument \
    < "$work/$name.commands" > "$work/$name.out" 2>&1 &
  local jalv_pid=$!
  pids+=($jalv_pid)
  exec 3> "$work/$name.commands"
  for _ in $(seq 50); do
    jack_lsp 2> /dev/null | grep -q "^$name:left$" && break
    sleep 0.2
  done
  if ! jack_lsp 2> /dev/null | grep -q "^$name:left$"; then
    echo "FAIL: jalv did not bring up the instrument:"
    cat "$work/$name.out"
    exit 1
  fi
  jack_midiseq "$name-notes" 24000 0 60 12000 12000 67 8000 > /dev/null 2>&1 &
  local seq_pid=$!
  pids+=($seq_pid)
  sleep 0.5
  jack_connect "$name-notes:out" "$name:control"
  jack_rec -f "$work/$name.wav" -d 2 "$name:left" "$name:right" > /dev/null 2>&1
  echo controls >&3
  echo presets >&3
  for _ in $(seq 50); do
    grep -q 'General MIDI bank' "$work/$name.out" && break
    sleep 0.2
  done
  exec 3>&-
  kill "$seq_pid" "$jalv_pid" 2> /dev/null
  wait "$seq_pid" "$jalv_pid" 2> /dev/null
}

# A recording's loudest 16-bit sample, after the 44-byte header.
loudest_in() {
  od -An -v -t d2 -j 44 "$1" | tr -s ' ' '\n' |
    awk 'BEGIN { m = 0 } NF { v = $1 < 0 ? -$1 : $1; if (v > m) m = v } END { print m }'
}

play_in_jalv kestrune -c filter1_cutoff=20

# A saved state as a host keeps it: a bank whose program 0 has every oscillator off, so the notes
# that sound above must be silent once jalv restores it.
mkdir "$work/state"
cat > "$work/state/state.ttl" << 'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
    a pset:Preset ;
    lv2:appliesTo <urn:kestrune:lv2:instrument> ;
    state:state [
        <urn:kestrune:lv2:bankSource> "[song]\n\n[[patch]]\nprogram = 0\nosc1.mode = \"Off\"\n"
    ] .
TTL
play_in_jalv restored -l "$work/state"

status=0
if ! grep -q 'filter1_cutoff = 20' "$work/kestrune.out"; then
  echo "FAIL: the value given before the first block is not what jalv shows"
  status=1
fi
if ! grep -q 'urn:kestrune:lv2:preset:gm (General MIDI bank)' "$work/kestrune.out"; then
  echo "FAIL: the built-in bank's preset is not listed"
  status=1
fi
loudest=$(loudest_in "$work/kestrune.wav")
if [ "${loudest:-0}" -lt 300 ]; then
  echo "FAIL: the notes were not heard (loudest sample $loudest of 32767)"
  status=1
fi
restored=$(loudest_in "$work/restored.wav")
if [ "${restored:-32767}" -gt 30 ]; then
  echo "FAIL: the restored bank's silent program was heard (loudest sample $restored of 32767)"
  head -n 20 "$work/restored.out"
  status=1
fi
[ $status -eq 0 ] || tail -n 20 "$work/kestrune.out"
echo "jalv: loudest sample $loudest of 32767, $restored after restoring a silent bank"
exit $status
