#!/usr/bin/env python3
"""Runs the game-loop example's demo under wine with SDL's dummy video driver and its real sound
path (wine's, into a null sink), and checks that it switched songs, ended cleanly and was heard.

Usage: game_loop_under_wine.py WINE_RUN GAME_LOOP_EXE SONG SECOND_SONG
Exit codes: 0 pass, 1 fail, 77 skipped (wine or the sound server cannot start here).
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import play_until_escape as e2e  # noqa: E402  the sound server and the recorder are the same
from play_under_wine import start_wine  # noqa: E402

SINK = "kestrune_game_loop"
RATE = 44100
BLOCK = RATE // 100  # 10 ms
# A block counts as heard above about -50 dBFS. The null sink holds digital silence of its own,
# so any sound in it is the program's; the demo plays two seconds, but the first song opens with
# half a second of silence and wine's sound path swallows the start of a stream (under load much
# of it), so 50 ms of sound are asked for.
HEARD_RMS = 100
HEARD_BLOCKS = 5
# A machine busier than its cores can leave the sound server dry for the whole short demo: the
# run is tried again before that counts as a failure.
RUNS = 3


def heard_blocks(recording):
    """The number of 10 ms blocks of the 16-bit stereo recording that are louder than HEARD_RMS."""
    with open(recording, "rb") as f:
        data = f.read()
    samples = struct.unpack(f"<{len(data) // 2}h", data[: len(data) // 2 * 2])
    count = 0
    step = BLOCK * 2
    for at in range(0, len(samples) - step + 1, step):
        block = samples[at : at + step]
        if sum(s * s for s in block) / step > HEARD_RMS * HEARD_RMS:
            count += 1
    return count


def play_once(wine_run, exe, songs, env, server_env, recording):
    recorder = e2e.start_recorder(server_env, SINK, recording)
    try:
        result = subprocess.run([wine_run, exe, *songs, "--demo"], env=env, capture_output=True,
                                text=True, timeout=120)
    except subprocess.TimeoutExpired:
        e2e.fail("the demo did not end within 120 s")
    finally:
        # What the sink still holds reaches the recording before the recorder writes it out.
        time.sleep(0.3)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=5)
    if result.returncode != 0:
        e2e.fail(f"exit code {result.returncode}; standard error: {result.stderr.strip()}")
    expected = f"now playing {songs[1]}"
    if expected not in result.stdout:
        e2e.fail(f"expected {expected!r} in {result.stdout!r}")
    return heard_blocks(recording)


def main():
    if len(sys.argv) != 5:
        e2e.fail("usage: " + __doc__.splitlines()[2])
    wine_run, exe, song, second = sys.argv[1:5]
    # Only the window is a stand-in: the sound goes through SDL's own Windows driver.
    env = dict(os.environ, SDL_VIDEODRIVER="dummy")
    env.pop("SDL_AUDIODRIVER", None)
    start_wine(wine_run, env)

    workdir = tempfile.mkdtemp(prefix="kestrune-game-loop-")
    server_env, server = e2e.start_server(workdir)
    env.update({k: server_env[k] for k in ("PULSE_SERVER", "HOME", "XDG_RUNTIME_DIR",
                                           "PULSE_RUNTIME_PATH") if k in server_env})
    module = None
    try:
        module = e2e.add_null_sink(server_env, SINK)
        recording = os.path.join(workdir, "game-loop.raw")
        for run in range(1, RUNS + 1):
            heard = play_once(wine_run, exe, [song, second], env, server_env, recording)
            print(f"run {run}: exit code 0, switched songs, {heard * 10} ms heard in the sink")
            if heard >= HEARD_BLOCKS:
                break
        if heard < HEARD_BLOCKS:
            e2e.fail(f"under {HEARD_BLOCKS * 10} ms of sound reached the sink in {RUNS} runs")
        print("PASSED")
    finally:
        e2e.clean_up(server_env, None, module, server, workdir)


if __name__ == "__main__":
    main()
