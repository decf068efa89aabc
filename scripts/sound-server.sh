#!/usr/bin/env bash
# Starts or stops a private PulseAudio daemon for the end-to-end tests.
#   eval "$(scripts/sound-server.sh start DIR)"   prints the PULSE_SERVER export
#   scripts/sound-server.sh stop DIR
# It runs as whoever calls it (root in CI) with its own socket in DIR, and
# offers no sink of its own: each test loads a null sink at 44100 Hz.
set -euo pipefail
action=${1:?start or stop}
dir=${2:?runtime directory}
case "$action" in
start)
  command -v pulseaudio >/dev/null || { echo "sound-server: pulseaudio is not installed" >&2; exit 1; }
  mkdir -p "$dir"
  export HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir"
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disable-shm=yes \
    --use-pid-file=yes --log-target=file:"$dir/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    --load="module-null-sink sink_name=ci_null rate=44100 format=s16le channels=2"
  for _ in $(seq 50); do
    PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1 || {
    echo "sound-server: the daemon did not answer; its log:" >&2
    tail -n 20 "$dir/pulse.log" >&2 || true
    exit 1
  }
  echo "export PULSE_SERVER=unix:$dir/native"
  ;;
stop)
  HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" pulseaudio --kill 2>/dev/null || true
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
