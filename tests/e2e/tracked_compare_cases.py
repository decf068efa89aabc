#!/usr/bin/env python3
"""The comparator of wine recordings on recordings made here from the song tool's render: it must
pass a clean one and one with dropouts, fail another song and a noisy one, and call a recording
mostly of silence unusable.

Usage: tracked_compare_cases.py COMPARATOR SONG_TOOL SONGS_DIR
"""
import array
import os
import random
import subprocess
import sys
import tempfile

RATE = 44100
PASS, MISMATCH, UNUSABLE = 0, 1, 3


def render(tool, song, path, seconds):
    args = [tool, "render", "--raw", "--seconds", str(seconds), "-o", path]
    subprocess.run(args + ([song] if song else []), check=True, capture_output=True)
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    return samples


def frames_of(samples):
    return [samples[i:i + 2] for i in range(0, len(samples), 2)]


def joined(frames):
    out = array.array("h")
    for f in frames:
        out.extend(f)
    return out


def with_dropouts(samples, count, longest, seed):
    """Frames dropped or repeated at `count` places, as wine's sound path does now and then."""
    rng = random.Random(seed)
    frames = frames_of(samples)
    places = sorted(rng.sample(range(RATE, len(frames) - RATE), count))
    out, last = [], 0
    for p in places:
        out.extend(frames[last:p])
        k = rng.randint(1, longest)
        if rng.random() < 0.6:
            last = p + k
        else:
            out.extend(frames[p - k:p])
            last = p
    out.extend(frames[last:])
    return joined(out)


def noisy(samples, sigma, seed):
    rng = random.Random(seed)
    return array.array("h", [max(-32768, min(32767, int(x + rng.gauss(0, sigma)))) for x in samples])


def with_silent_runs(samples, every, length):
    out = array.array("h", samples)
    for start in range(RATE * 2, len(out) // 2 - length, every):
        for i in range(start * 2, (start + length) * 2):
            out[i] = 0
    return out


def main():
    comparator, tool, songs = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kestrune-tracked-")
    song = render(tool, None, os.path.join(work, "song.raw"), 9)
    # The recording begins a second into the song, after some silence, like wine's.
    start = array.array("h", [0] * (RATE // 4 * 2)) + song[RATE * 2:]
    other = render(tool, os.path.join(songs, "speech_demo.toml"), os.path.join(work, "other.raw"), 9)
    cases = [
        ("clean", start, PASS),
        ("dropouts of up to 12 frames", with_dropouts(start, 16, 12, 1), PASS),
        ("dropouts of up to 60 frames", with_dropouts(start, 16, 60, 2), PASS),
        ("another song", other, MISMATCH),
        ("the song under noise", noisy(start, 300, 3), MISMATCH),
        ("silent runs every 0.05 s", with_silent_runs(start, RATE // 20, 64), UNUSABLE),
    ]
    failed = 0
    for name, samples, expected in cases:
        path = os.path.join(work, "case.raw")
        with open(path, "wb") as f:
            f.write(samples.tobytes())
        r = subprocess.run([comparator, path], capture_output=True, text=True)
        ok = r.returncode == expected
        failed += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}: exit {r.returncode}, expected {expected}: "
              f"{(r.stdout + r.stderr).strip()}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
