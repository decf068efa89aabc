#!/usr/bin/env python3
"""Plays the player on a pseudo-terminal into a null sink, types Escape, checks what came out.

Usage: play_until_escape.py PLAYER COMPARE [SONG_IMAGE NOW_PLAYING_LINE]: a player of another song
than the embedded one names its image (for the comparison) and its third banner line.

Exit codes: 0 pass, 1 fail, 77 skipped (no sound server could be started here).
"""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TEXTS = [
    "\nZarnholt Tiny Music Player Kestrune\n",
    None,  # the credits line: any one line
    "\n\nNow Playing: 'Velmora' by Orlund\n",
    "\n\npress ESC to quit\n",
]
SINK = "kestrune_e2e"
PLAY_SECONDS = 6.0


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(77)


def fail(why):
    print(f"FAILED: {why}")
    sys.exit(1)


def pactl(env, *args):
    return subprocess.run(["pactl", *args], env=env, capture_output=True, text=True, timeout=10)


def add_null_sink(env, sink):
    """Loads a 44100 Hz stereo null sink, makes it the default and returns its module id."""
    r = pactl(env, "load-module", "module-null-sink", f"sink_name={sink}", "rate=44100",
              "format=s16le", "channels=2")
    if r.returncode != 0:
        skip("cannot create a null sink: " + r.stderr.strip())
    pactl(env, "set-default-sink", sink)
    return r.stdout.strip()


def start_recorder(env, sink, recording):
    """Records the sink's monitor into recording; returns once a quarter second has arrived, so
    that the recording certainly holds the sound that follows (the recorder's own start-up time
    varies with the sink's latency)."""
    # A recording left by an earlier run must not pass for this recorder's first data.
    if os.path.exists(recording):
        os.remove(recording)
    recorder = subprocess.Popen(
        ["parec", f"--device={sink}.monitor", "--format=s16le", "--rate=44100", "--channels=2",
         "--raw", recording], env=env)
    deadline = time.time() + 10
    while time.time() < deadline and recorder.poll() is None:
        if os.path.exists(recording) and os.path.getsize(recording) >= 44100:
            return recorder
        time.sleep(0.05)
    recorder.kill()
    fail("the recorder delivered nothing within 10 s")


def clean_up(env, recorder, module, server, workdir):
    """Stops the recorder, unloads the sink, stops the private server and removes workdir."""
    if recorder:
        recorder.kill()
    if module:
        pactl(env, "unload-module", module)
    if server:
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
    shutil.rmtree(workdir, ignore_errors=True)


def start_server(workdir):
    """Uses the server CI started (PULSE_SERVER), or starts a private one."""
    env = dict(os.environ)
    if env.get("PULSE_SERVER") and pactl(env, "info").returncode == 0:
        return env, None
    if not shutil.which("pulseaudio") or not shutil.which("parec"):
        skip("pulseaudio and parec are not installed")
    socket = os.path.join(workdir, "native")
    env.update(HOME=workdir, XDG_RUNTIME_DIR=workdir, PULSE_RUNTIME_PATH=workdir,
               PULSE_SERVER=f"unix:{socket}")
    proc = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
         f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}",
         "--log-target=stderr"],
        env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "pulse.log"), "w"))
    for _ in range(50):
        if pactl(env, "info").returncode == 0:
            return env, proc
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    proc.kill()
    skip("the pulseaudio daemon did not start: " + open(os.path.join(workdir, "pulse.log")).read()[-400:])


def main():
    player, compare = sys.argv[1], sys.argv[2]
    compare_args = []
    if len(sys.argv) == 5:
        compare_args = [sys.argv[3]]
        TEXTS[2] = "\n\n" + sys.argv[4] + "\n"
    workdir = tempfile.mkdtemp(prefix="kestrune-e2e-")
    env, server = start_server(workdir)
    module = None
    recorder = None
    try:
        module = add_null_sink(env, SINK)
        recording = os.path.join(workdir, "recording.raw")
        recorder = start_recorder(env, SINK, recording)

        master, slave = os.openpty()
        proc = subprocess.Popen([player], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                env=env, close_fds=True)
        os.close(slave)
        out = b""
        deadline = time.time() + 15
        while b"press ESC to quit" not in out and time.time() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    out += os.read(master, 4096)
                except OSError:
                    break
        if b"press ESC to quit" not in out:
            proc.kill()
            fail(f"no prompt within 15 s; got {out!r}")
        time.sleep(PLAY_SECONDS)
        os.write(master, b"\x1b")
        pressed = time.time()
        try:
            code = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            fail("the player did not end within 5 s of Escape")
        took = time.time() - pressed
        while True:
            ready, _, _ = select.select([master], [], [], 0.05)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(master)
        err = proc.stderr.read().decode(errors="replace")
        time.sleep(0.3)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=5)
        recorder = None

        text = out.decode(errors="replace").replace("\r\n", "\n")
        print(f"exit code {code}, shut down {took * 1000:.0f} ms after Escape")
        if err.strip():
            print("standard error:", err.strip())
        if code != 0:
            fail(f"exit code {code}")
        if took > 1.5:
            fail(f"shut-down took {took:.2f} s")
        pos = 0
        for expected in TEXTS:
            if expected is None:
                end = text.find("\n", pos)
                if end <= pos:
                    fail(f"no credits line in {text!r}")
                pos = end + 1
                continue
            if not text.startswith(expected, pos):
                fail(f"expected {expected!r} at {pos} in {text!r}")
            pos += len(expected)
        if text[pos:]:
            fail(f"unexpected output after the prompt: {text[pos:]!r}")
        if "no sound output" in err:
            fail("the player could not start its sound output: " + err.strip())
        result = subprocess.run([compare, recording, *compare_args], capture_output=True, text=True)
        print(result.stdout.strip(), result.stderr.strip())
        if result.returncode != 0:
            fail("the recording does not match the offline render")
        print("PASSED")
    finally:
        clean_up(env, recorder, module, server, workdir)


if __name__ == "__main__":
    main()
