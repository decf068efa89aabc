#!/usr/bin/env python3
"""Plays the Windows player under wine into a null sink, presses Escape with SendInput, checks it.

Usage: play_under_wine.py WINE_RUN PLAYER_EXE SEND_ESCAPE_EXE WINE_COMPARE_EXE PREFIX
                          [REFERENCE_RAW NOW_PLAYING_LINE]
A player of another song than the embedded one names the song tool's raw 16-bit render of its
song (for the comparison) and its third banner line.
Exit codes: 0 pass, 1 fail, 77 skipped (wine or the sound server cannot start here).
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import play_until_escape as e2e  # noqa: E402  the sound server and the texts are the same

PLAY_SECONDS = 6.0
PROMPT = b"press ESC to quit"
# Wine's sound path, not the player, may drop or repeat stretches or run dry when the machine is
# busy, so a run whose recording does not match (or holds too little usable sound) is played
# again, up to RUNS times; a player of the wrong sound fails every run.
RUNS = 3


def load_factor():
    """How much longer than on an idle machine wine may take to start and end a program: on a
    machine busier than its cores, by the load per core, up to four times."""
    load = os.getloadavg()[0] / (os.cpu_count() or 1)
    return min(4.0, max(1.0, load))


def shut_down_limit():
    """Seconds the player may take to end after Escape; it needs well under one itself."""
    return 1.5 * load_factor()


def exit_wait():
    """Seconds to wait for a player that should be ending before it counts as still running."""
    return 5 * load_factor()


class Reader:
    """Collects a pipe's bytes on a thread so the driver never blocks on it."""

    def __init__(self, pipe):
        self.data = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, args=(pipe,), daemon=True)
        self.thread.start()

    def _run(self, pipe):
        for chunk in iter(lambda: pipe.read1(4096), b""):
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data

    def wait_for(self, needle, seconds):
        deadline = time.time() + seconds
        while needle not in self.text() and time.time() < deadline:
            time.sleep(0.02)
        return needle in self.text()


def check_texts(out):
    text = out.decode(errors="replace")
    pos = 0
    for expected in e2e.TEXTS:
        if expected is None:
            end = text.find("\n", pos)
            if end <= pos:
                e2e.fail(f"no credits line in {text!r}")
            pos = end + 1
            continue
        if not text.startswith(expected, pos):
            e2e.fail(f"expected {expected!r} at {pos} in {text!r}")
        pos += len(expected)
    if text[pos:]:
        e2e.fail(f"unexpected output after the prompt: {text[pos:]!r}")


def start_wine(wine_run, env):
    """Starts wine (and makes its prefix) before anything is timed; skips where it cannot run."""
    try:
        r = subprocess.run([wine_run, "cmd", "/c", "exit 0"], env=env, capture_output=True,
                           text=True, timeout=180)
    except subprocess.TimeoutExpired:
        e2e.skip("wine did not start within 180 s")
    if r.returncode != 0:
        e2e.skip(f"wine cannot run Windows programs here (exit {r.returncode}): "
                 + (r.stdout + r.stderr).strip()[-400:])


def play_and_record(wine_run, player, send_escape, compare, env, recorder, recording,
                    compare_args):
    """Plays PLAY_SECONDS into the recorder, presses Escape, checks the exit and the texts, and
    returns the comparator's result."""
    proc = subprocess.Popen([wine_run, player], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    try:
        out = Reader(proc.stdout)
        err = Reader(proc.stderr)
        if not out.wait_for(PROMPT, 60):
            e2e.fail(f"no prompt within 60 s; got {out.text()!r}")
        time.sleep(PLAY_SECONDS)
        sender = subprocess.Popen([wine_run, send_escape, "press"], env=env,
                                  stdout=subprocess.PIPE)
        line = sender.stdout.readline()
        pressed = time.time()
        if line.strip() != b"down":
            e2e.fail(f"send_escape did not press the key: {line!r}")
        try:
            code = proc.wait(timeout=exit_wait())
        except subprocess.TimeoutExpired:
            # Tell a missed key from a hang: a second press ends a player that is still polling.
            subprocess.run([wine_run, send_escape, "press"], env=env, timeout=60,
                           capture_output=True)
            try:
                proc.wait(timeout=exit_wait())
                e2e.fail("the player missed a 250 ms Escape press and ended on a second one")
            except subprocess.TimeoutExpired:
                e2e.fail(f"the player did not end within {exit_wait():.0f} s of Escape, nor "
                         "after a second press")
        took = time.time() - pressed
        sender.wait(timeout=30)
        proc = None
    finally:
        if proc:
            proc.kill()
        # What the sink still holds reaches the recording, then the recorder writes it out.
        time.sleep(0.3)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=5)
    time.sleep(0.1)

    print(f"exit code {code}, shut down {took * 1000:.0f} ms after Escape")
    if err.text().strip():
        print("standard error:", err.text().decode(errors="replace").strip())
    if code != 0:
        e2e.fail(f"exit code {code}")
    if took > shut_down_limit():
        e2e.fail(f"shut-down took {took:.2f} s")
    check_texts(out.text())
    return subprocess.run([wine_run, compare, "Z:" + recording, *compare_args], env=env,
                          capture_output=True, text=True, timeout=300)


def main():
    wine_run, player, send_escape, compare, prefix = sys.argv[1:6]
    compare_args = []
    if len(sys.argv) == 8:
        compare_args = ["Z:" + os.path.abspath(sys.argv[6])]
        e2e.TEXTS[2] = "\n\n" + sys.argv[7] + "\n"
    elif len(sys.argv) != 6:
        e2e.fail("usage: " + __doc__.splitlines()[2])
    env = dict(os.environ, KESTRUNE_WINEPREFIX=prefix)
    wineserver = os.path.join(os.path.dirname(os.environ.get("KESTRUNE_WINE", "/usr/lib/wine/wine64")),
                              "wineserver")
    start_wine(wine_run, env)
    r = subprocess.run([wine_run, send_escape, "up"], env=env, capture_output=True, text=True,
                       timeout=60)
    if r.returncode != 0:
        e2e.fail("send_escape cannot send keys under wine: " + (r.stdout + r.stderr).strip())

    workdir = tempfile.mkdtemp(prefix="kestrune-wine-e2e-")
    server_env, server = e2e.start_server(workdir)
    env.update({k: server_env[k] for k in ("PULSE_SERVER", "HOME", "XDG_RUNTIME_DIR",
                                           "PULSE_RUNTIME_PATH") if k in server_env})
    module = None
    recorder = None
    proc = None
    try:
        # One wine server for the whole test, so no run pays for starting it.
        subprocess.run([wineserver, "-p"], env=dict(env, WINEPREFIX=prefix), timeout=30)
        module = e2e.add_null_sink(server_env, e2e.SINK)

        # Escape already down when playback starts: out after the first poll.
        subprocess.run([wine_run, send_escape, "down"], env=env, check=True, timeout=60)
        proc = subprocess.Popen([wine_run, player], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out = Reader(proc.stdout)
        if not out.wait_for(PROMPT, 60):
            e2e.fail(f"held Escape: no prompt within 60 s; got {out.text()!r}")
        prompted = time.time()
        try:
            code = proc.wait(timeout=exit_wait())
        except subprocess.TimeoutExpired:
            e2e.fail(f"held Escape: the player did not end within {exit_wait():.0f} s of its "
                     "prompt")
        held_took = time.time() - prompted
        subprocess.run([wine_run, send_escape, "up"], env=env, check=True, timeout=60)
        print(f"held Escape: exit code {code}, ended {held_took * 1000:.0f} ms after the prompt")
        if code != 0:
            e2e.fail(f"held Escape: exit code {code}")
        if held_took > shut_down_limit():
            e2e.fail(f"held Escape: the player kept running {held_took:.2f} s after its prompt")
        check_texts(out.text())
        proc = None

        # Kept in the build tree so a failure can be looked into.
        name = os.path.splitext(os.path.basename(player))[0]
        recording = os.path.join(os.path.dirname(os.path.abspath(prefix)),
                                 f"{name}-under-wine.raw")
        for run in range(1, RUNS + 1):
            recorder = e2e.start_recorder(server_env, e2e.SINK, recording)
            result = play_and_record(wine_run, player, send_escape, compare, env, recorder,
                                     recording, compare_args)
            recorder = None
            print(result.stdout.strip(), result.stderr.strip())
            if result.returncode == 0 or run == RUNS:
                break
            print(f"run {run} of {RUNS} did not match; playing again")
        if result.returncode != 0:
            e2e.fail(f"the recording does not match the offline render in any of {run} runs")
        print("PASSED")
    finally:
        if proc:
            proc.kill()
        subprocess.run([wineserver, "-k"], env=dict(env, WINEPREFIX=prefix), capture_output=True)
        e2e.clean_up(server_env, recorder, module, server, workdir)


if __name__ == "__main__":
    main()
