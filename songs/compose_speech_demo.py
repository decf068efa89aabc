#!/usr/bin/env python3
"""Writes speech_demo.mid: one note per syllable of the speech text, on the speech channel.

Each note-on lets the text run to its next "_" (or "!"), and the note is held while its vowel
sounds. The second syllable ("kwIH") is held longest, for the vowel check in the tests.
Run: python3 compose_speech_demo.py
"""
import os

import smf

PPQ = 128
CHANNEL = 15
PITCH = 45  # A2, 110 Hz: harmonics close enough to trace the formants
# (beats held, beats of silence after) for the eleven syllables of the text.
SYLLABLES = [(2, 1), (6, 1), (3, 1), (2, 1), (2, 1), (1, 0), (2, 1), (2, 1), (1, 0), (2, 1), (3, 2)]


def main():
    items = [(0, bytes([0xC0 | CHANNEL, 0]))]
    t = PPQ
    for held, rest in SYLLABLES:
        items.append((t, bytes([0x90 | CHANNEL, PITCH, 100])))
        t += held * PPQ
        items.append((t, bytes([0x80 | CHANNEL, PITCH, 0])))
        t += rest * PPQ
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "speech_demo.mid")
    smf.write(path, [smf.track(items)], PPQ)


if __name__ == "__main__":
    main()
