#!/usr/bin/env python3
"""Merges the tracks of a format 1 MIDI file into one track and writes it as format 0:
gm-check.sh uses it to try the import on a format 0 file with drums, bends and a tempo map."""
import pathlib
import struct
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "songs"))
import smf  # noqa: E402


def read_vlq(b, i):
    v = 0
    while True:
        c = b[i]
        i += 1
        v = (v << 7) | (c & 0x7F)
        if c < 0x80:
            return v, i


def events(b):
    """Yields (tick, order, message bytes) of every track, end-of-track events left out."""
    pos = 8 + struct.unpack(">I", b[4:8])[0]
    order = 0
    while pos + 8 <= len(b):
        kind, length = b[pos:pos + 4], struct.unpack(">I", b[pos + 4:pos + 8])[0]
        i, end, pos = pos + 8, pos + 8 + length, pos + 8 + length
        if kind != b"MTrk":
            continue
        tick, status = 0, 0
        while i < end:
            delta, i = read_vlq(b, i)
            tick += delta
            start = i
            if b[i] >= 0x80:
                status = b[i]
                i += 1
            if status == 0xFF:
                kind_byte = b[i]
                length, i = read_vlq(b, i + 1)
                i += length
                if kind_byte != 0x2F:
                    yield tick, order, b[start:i]
            elif status in (0xF0, 0xF7):
                length, i = read_vlq(b, i)
                i += length
                yield tick, order, b[start:i]
            else:
                size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
                data = b[i:i + size]
                i += size
                yield tick, order, bytes([status]) + data
            order += 1


def main():
    source, target = sys.argv[1], sys.argv[2]
    b = pathlib.Path(source).read_bytes()
    ppq = struct.unpack(">H", b[12:14])[0]
    merged = sorted(events(b), key=lambda e: (e[0], e[1]))
    smf.write(target, [smf.track([(t, m) for t, _, m in merged])], ppq, fmt=0)


main()
