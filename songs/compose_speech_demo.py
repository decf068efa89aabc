#!/usr/bin/env python3
"""Writes speech_demo.mid: one note per syllable of the speech text, on the speech channel.

Each note-on lets the text run to its next "_" (or "!"), and the note is held while its vowel
sounds. The second syllable ("kwIH") is held longest, for the vowel check in the tests.
Run: python3 compose_speech_demo.py
"""
import os
import struct

PPQ = 128
CHANNEL = 15
PITCH = 45  # A2, 110 Hz: harmonics close enough to trace the formants
# (beats held, beats of silence after) for the eleven syllables of the text.
SYLLABLES = [(2, 1), (6, 1), (3, 1), (2, 1), (2, 1), (1, 0), (2, 1), (2, 1), (1, 0), (2, 1), (3, 2)]


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def main():
    items = [(0, bytes([0xC0 | CHANNEL, 0]))]
    t = PPQ
    for held, rest in SYLLABLES:
        items.append((t, bytes([0x90 | CHANNEL, PITCH, 100])))
        t += held * PPQ
        items.append((t, bytes([0x80 | CHANNEL, PITCH, 0])))
        t += rest * PPQ
    data = b""
    last = 0
    for tick, message in items:
        data += vlq(tick - last) + message
        last = tick
    data += vlq(0) + b"\xff\x2f\x00"
    chunk = b"MTrk" + struct.pack(">I", len(data)) + data
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "speech_demo.mid")
    with open(path, "wb") as f:
        f.write(header + chunk)


if __name__ == "__main__":
    main()
