#!/usr/bin/env python3
"""Renders a song with the C example and with `kestrune-song render --float`, and fails unless the
two WAV files hold the same float samples. LAUNCHER runs RENDER_C where it cannot run by itself
(wine for a Windows build). Usage: same_samples.py RENDER_C SONG_TOOL SONG WORKDIR [LAUNCHER]"""
import os
import struct
import subprocess
import sys


def float_samples(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    at, fmt = 12, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif tag == b"data":
            if fmt is None or fmt[0] != 3 or fmt[1] != 2 or fmt[5] != 32:
                sys.exit(f"{path}: not 32-bit float stereo ({fmt})")
            return body
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")


def main():
    render_c, tool, song, work = sys.argv[1:5]
    launcher = sys.argv[5:6]
    os.makedirs(work, exist_ok=True)
    ours, theirs = os.path.join(work, "render-c.wav"), os.path.join(work, "tool.wav")
    subprocess.run(launcher + [render_c, song, ours], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "render", song, "-o", theirs, "--float"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    a, b = float_samples(ours), float_samples(theirs)
    if len(a) != len(b):
        sys.exit(f"render-c wrote {len(a) // 8} frames, the song tool {len(b) // 8}")
    if a != b:
        first = next(i for i in range(0, len(a), 4) if a[i:i + 4] != b[i:i + 4])
        sys.exit(f"the samples differ from float {first // 4} on")
    print(f"{song}: {len(a) // 8} frames, the same in both")


main()
