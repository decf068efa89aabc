#!/usr/bin/env python3
"""Plays songs with `kestrune-song play` into a null sink: on a terminal (tmux) it checks the
display, the keys and rebuilds on edit; through a pipe it checks the status lines and the end.

Exit codes: 0 pass, 1 fail, 77 skipped (no sound server or no tmux here).
"""
import array
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from play_until_escape import (  # noqa: E402
    add_null_sink, clean_up, fail, skip, start_recorder, start_server)

SINK = "kestrune_e2e_play"
POSITION = re.compile(r"(playing|paused) +(\d+):(\d\d\.\d) / ")


class Pane:
    def __init__(self, workdir, env, command, socket="tmux.sock"):
        self.socket = os.path.join(workdir, socket)
        self.env = env
        self.tmux("new-session", "-d", "-s", "play", "-x", "100", "-y", "40", command)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env,
                              capture_output=True, text=True, timeout=10)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "play").stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "play", *keys)

    def value(self, fmt):
        return self.tmux("display-message", "-p", "-t", "play", fmt).stdout.strip()

    def position(self):
        m = POSITION.search(self.screen())
        return (m.group(1), int(m.group(2)) * 60 + float(m.group(3))) if m else (None, None)

    def wait_for(self, what, test, timeout=5.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            screen = self.screen()
            if test(screen):
                return screen
            time.sleep(0.1)
        fail(f"{what} within {timeout} s; the screen:\n{self.screen()}")

    def close(self):
        self.tmux("kill-server")


def check_terminal(tool, workdir, env):
    song = os.path.join(workdir, "velmora.toml")
    done = os.path.join(workdir, "exit-code")
    pane = Pane(workdir, env, f"'{tool}' play '{song}' --watch; echo $? > '{done}'; sleep 30")
    try:
        pane.wait_for("no display", lambda s: POSITION.search(s) and "Velmora" in s, 10)
        if pane.value("#{cursor_flag}") != "0":
            fail("the cursor is not hidden while playing")
        pane.wait_for("the position did not leave the start", lambda s: pane.position()[1] > 0, 5)
        _, first = pane.position()
        time.sleep(1.5)
        state, later = pane.position()
        print(f"display: {first:.1f} s, then {later:.1f} s")
        if state != "playing" or not later > first:
            fail(f"the position did not move on: {first} then {later}:\n{pane.screen()}")
        if not re.search(r"^ +\d+ +\d+ +\d+ +\|", pane.screen(), re.M):
            fail("no channel shows a level:\n" + pane.screen())

        pane.keys("Right")
        pane.wait_for("Right did not seek 5 s on", lambda s: pane.position()[1] >= later + 4.5)
        _, ahead = pane.position()
        pane.keys("Left")
        pane.wait_for("Left did not seek 5 s back",
                      lambda s: pane.position()[1] <= ahead - 3.5)
        pane.keys("Space")
        pane.wait_for("space did not pause", lambda s: pane.position()[0] == "paused")
        _, held = pane.position()
        time.sleep(1.0)
        if pane.position()[1] != held:
            fail("the position moved while paused")
        pane.keys("Space")
        pane.wait_for("space did not resume", lambda s: pane.position()[0] == "playing")
        time.sleep(1.5)
        pane.keys("Home")
        pane.wait_for("Home did not restart", lambda s: pane.position()[1] < 1.0)

        # An edit that builds is played on from the same place; a broken one is shown and the
        # last good version plays on.
        text = open(song).read()
        time.sleep(1.0)
        _, before = pane.position()
        with open(song, "w") as f:
            f.write(text.replace("decayTime = 58", "decayTime = 40"))
        pane.wait_for("no rebuild after a good edit", lambda s: "rebuilt at" in s)
        _, after = pane.position()
        if after < before:
            fail(f"the rebuild went back from {before} s to {after} s")
        with open(song, "w") as f:
            f.write(text + "\n[[patch]\n")
        screen = pane.wait_for("a broken edit is not shown",
                               lambda s: "not rebuilt" in s and "velmora.toml:" in s)
        _, broken = pane.position()
        time.sleep(1.0)
        if not pane.position()[1] > broken:
            fail("playing stopped after a broken edit:\n" + screen)

        pane.keys("q")
        pane.wait_for("q did not quit", lambda s: os.path.exists(done), 3)
        code = open(done).read().strip()
        if code != "0":
            fail(f"play ended with exit code {code}")
        if pane.value("#{cursor_flag}") != "1" or pane.value("#{alternate_on}") != "0":
            fail("the terminal was not restored")
        if "stopped at" not in pane.screen():
            fail("no closing line:\n" + pane.screen())
    finally:
        pane.close()


def write_drum_song(path):
    """A format 0 MIDI file: a held note on channel 1 and 16 s of kick and snare on channel 10."""
    events = [(0, bytes([0x90, 60, 100]))]
    for beat in range(32):
        events.append((beat * 96, bytes([0x99, 36 if beat % 2 == 0 else 38, 100])))
        events.append((beat * 96 + 48, bytes([0x99, 36 if beat % 2 == 0 else 38, 0])))
    events.append((32 * 96, bytes([0x90, 60, 0])))
    track, last = bytearray(), 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        delta, vlq = tick - last, [(tick - last) & 0x7F]
        while delta > 0x7F:
            delta >>= 7
            vlq.insert(0, 0x80 | (delta & 0x7F))
        track += bytes(vlq) + message
        last = tick
    track += bytes([0, 0xFF, 0x2F, 0])
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + bytes([0, 0, 0, 1, 0, 96]))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + track)


def check_kits_named(screen, what):
    if not re.search(r"^  10  drums: kick ", screen, re.M):
        fail(f"channel 10 does not show the kick kit by name in {what}:\n" + screen)
    if not re.search(r"^  +\d+  drums: snare ", screen, re.M):
        fail(f"the snare kit is not shown by name in {what}:\n" + screen)
    if re.search(r"^ +\d+ +prog", screen, re.M) or re.search(r"^   0  ", screen, re.M):
        fail(f"a channel is numbered from 0 or a kit shown by number in {what}:\n" + screen)


def check_playlist(tool, workdir, env):
    """Three songs in turn: kits named (of a MIDI file, and of the built-in bank in a song image
    built from it), channels numbered 1 to 16, n and p, and the key help kept on a terminal of
    12 rows."""
    first = os.path.join(workdir, "drums.mid")
    write_drum_song(first)
    image = os.path.join(workdir, "drums.song")
    subprocess.run([tool, "build", first, "-o", image], env=env, check=True,
                   stdin=subprocess.DEVNULL, capture_output=True)
    third = os.path.join(workdir, "speech_demo.toml")
    done = os.path.join(workdir, "playlist-exit-code")
    pane = Pane(workdir, env,
                f"'{tool}' play '{first}' '{image}' '{third}'; echo $? > '{done}'; sleep 30",
                "tmux-list.sock")
    try:
        screen = pane.wait_for("the MIDI file is not shown as 1 of 3 with its kick kit",
                               lambda s: "drums.mid  (1 of 3)" in s and
                               re.search(r"^  10  drums: ", s, re.M), 10)
        check_kits_named(screen, "a MIDI file")
        pane.keys("n")
        screen = pane.wait_for("n did not play the song image with its kick kit",
                               lambda s: "drums.song  (2 of 3)" in s and
                               re.search(r"^  10  drums: ", s, re.M), 10)
        check_kits_named(screen, "a song image")
        pane.tmux("resize-window", "-t", "play", "-y", "12")
        pane.wait_for("the key help is cut off at 12 rows", lambda s: "q quit" in s)
        pane.keys("n")
        pane.wait_for("n did not play the next song", lambda s: "(3 of 3)" in s)
        pane.keys("p")
        pane.wait_for("p did not play the previous song", lambda s: "(2 of 3)" in s)
        pane.keys("q")
        pane.wait_for("q did not quit the list", lambda s: os.path.exists(done), 3)
        if open(done).read().strip() != "0":
            fail("play of a list did not end with 0")
    finally:
        pane.close()


def check_watch_waits(tool, workdir, env, songs):
    """A source broken at the start is shown, and the first version that builds then plays."""
    good = open(os.path.join(songs, "velmora.toml")).read()
    song = os.path.join(workdir, "waiting.toml")
    with open(song, "w") as f:
        f.write(good + "\n[[patch]\n")
    done = os.path.join(workdir, "watch-exit-code")
    pane = Pane(workdir, env, f"'{tool}' play '{song}' --watch; echo $? > '{done}'; sleep 30",
                "tmux-watch.sock")
    try:
        pane.wait_for("a source broken at the start is not waited for",
                      lambda s: "waiting for a version that builds" in s and "waiting.toml:" in s,
                      10)
        if os.path.exists(done):
            fail("play --watch ended on a source broken at the start")
        time.sleep(0.5)
        with open(song, "w") as f:
            f.write(good)
        pane.wait_for("the first good version did not play",
                      lambda s: "rebuilt at" in s and (pane.position()[1] or 0) > 0.5, 10)
        pane.keys("q")
        pane.wait_for("q did not quit", lambda s: os.path.exists(done), 3)
    finally:
        pane.close()


def check_pipe(tool, workdir, env):
    song = os.path.join(workdir, "speech_demo.toml")
    start = time.time()
    r = subprocess.run([tool, "play", song, "--start-ms", "6000"], env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    took = time.time() - start
    print(f"piped: exit {r.returncode} after {took:.1f} s:\n{r.stdout.strip()}")
    if r.returncode != 0:
        fail("piped play failed: " + r.stderr)
    if "\x1b" in r.stdout:
        fail("control sequences in piped output")
    lines = r.stdout.strip().split("\n")
    if not lines[0].startswith("playing Speech example") or not lines[-1].startswith("ended at"):
        fail("piped play should say what it plays and that it ended")
    if not any(re.match(r"\d+:\d\d\.\d / ", line) for line in lines):
        fail("no status line while playing piped")


def main():
    tool = sys.argv[1]
    songs = sys.argv[2]
    if not shutil.which("tmux"):
        skip("tmux is not installed")
    workdir = tempfile.mkdtemp(prefix="kestrune-e2e-play-")
    env, server = start_server(workdir)
    module = None
    recorder = None
    try:
        module = add_null_sink(env, SINK)
        for name in ["velmora.toml", "velmora.mid", "speech_demo.toml", "speech_demo.mid"]:
            shutil.copy(os.path.join(songs, name), workdir)
        recording = os.path.join(workdir, "recording.raw")
        recorder = start_recorder(env, SINK, recording)

        check_terminal(tool, workdir, env)
        check_playlist(tool, workdir, env)
        check_watch_waits(tool, workdir, env, songs)
        check_pipe(tool, workdir, env)

        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=5)
        recorder = None
        samples = array.array("h")
        with open(recording, "rb") as f:
            samples.frombytes(f.read())
        loud = sum(1 for s in samples[::64] if abs(s) >= 256)
        print(f"recording: {len(samples) // 2 / 44100:.1f} s, peak {max(map(abs, samples), default=0)}")
        if loud * 64 < 44100 * 2:
            fail("less than a second of sound reached the sink")
        print("PASSED")
    finally:
        clean_up(env, recorder, module, server, workdir)


if __name__ == "__main__":
    main()
