#!/usr/bin/env python3
"""Writes velmora.mid, the notes of the player's song "Velmora" (D minor, 4/4).

The piece is generated from the patterns below so that it can be changed and rebuilt;
the .mid it writes is committed next to this script. Run: python3 compose_velmora.py
"""
import os

import smf

PPQ = 128
TEMPO = 371519              # microseconds per quarter note
START = 1                   # every channel starts one tick after its program change
BAR = 4 * PPQ
END_TICK = 70857            # the last event: the release of the closing chord
FINAL_BAR = 136

KICK, SNARE, HATS, BASS, PAD, ARP, LEAD, BELL = 0, 1, 2, 3, 5, 6, 7, 8
PROGRAMS = {KICK: 0, SNARE: 1, HATS: 2, BASS: 3, PAD: 5, ARP: 6, LEAD: 7, BELL: 8}

# Chords as (bass root, pad voicing); each lasts two bars.
DM = (38, [62, 65, 69])
BB = (34, [62, 65, 70])
F = (41, [60, 65, 69])
C = (36, [60, 64, 67])
GM = (43, [62, 67, 70])
A = (45, [61, 64, 69])
PROG_A = [DM, BB, F, C]
PROG_B = [GM, BB, DM, A]

# Lead melodies over eight bars: (length in beats, note or None for a rest).
LEAD_A = [(1.5, 69), (0.5, 65), (1, 74), (1, 72), (2, 69), (1, 67), (1, 65),
          (1.5, 65), (0.5, 67), (1, 69), (1, 70), (3, 74), (1, 72),
          (1.5, 72), (0.5, 69), (1, 65), (1, 69), (2, 72), (1, 74), (1, 76),
          (1.5, 76), (0.5, 74), (1, 72), (1, 67), (3, 76), (1, None)]
LEAD_B = [(1, 74), (1, 70), (1, 67), (1, 70), (1.5, 74), (0.5, 77), (2, 79),
          (1.5, 77), (0.5, 74), (1, 70), (1, 74), (2, 77), (1, 76), (1, 74),
          (1, 69), (1, 74), (1, 77), (1, 81), (1.5, 79), (0.5, 77), (1, 76), (1, 74),
          (1.5, 73), (0.5, 76), (1, 69), (1, 73), (3, 76), (1, None)]

events = {ch: [] for ch in PROGRAMS}


def note(ch, tick, length, pitch, velocity):
    """A note from tick for length ticks; the release is a note-on with velocity 0."""
    events[ch].append((START + tick, 1, pitch, velocity))
    events[ch].append((START + tick + length, 0, pitch, 0))


def beats(n):
    return int(round(n * PPQ))


def chord_at(prog, bar):
    return prog[(bar // 2) % len(prog)]


def pad(bar0, bars, prog, velocity=90):
    for b in range(bar0, bar0 + bars, 2):
        _, voicing = chord_at(prog, b - bar0)
        for p in voicing:
            note(PAD, b * BAR, 2 * BAR - 8, p, velocity)


def bass(bar0, bars, prog, busy=True):
    for b in range(bar0, bar0 + bars):
        root, _ = chord_at(prog, b - bar0)
        steps = [0, 0, 12, 0, 0, 12, 0, 7] if busy else [0, None, 0, None, 0, None, 0, None]
        for i, offset in enumerate(steps):
            if offset is None:
                continue
            note(BASS, b * BAR + i * beats(0.5), beats(0.5) - 10, root + offset, 112 if i % 2 == 0 else 96)


def arp(bar0, bars, prog, velocity=84):
    for b in range(bar0, bar0 + bars):
        _, voicing = chord_at(prog, b - bar0)
        tones = [voicing[0] + 12, voicing[1] + 12, voicing[2] + 12, voicing[1] + 24]
        for i in range(16):
            v = velocity + (12 if i % 4 == 0 else 0)
            note(ARP, b * BAR + i * beats(0.25), beats(0.25) - 4, tones[i % 4], v)


def melody(bar0, line, transpose=0, velocity=100):
    t = bar0 * BAR
    for length, pitch in line:
        if pitch is not None:
            note(LEAD, t, beats(length) - 6, pitch + transpose, velocity)
        t += beats(length)


def drums(bar0, bars, kick=True, snare=True, hats="eighths", fill=True):
    for b in range(bar0, bar0 + bars):
        t = b * BAR
        last = fill and (b - bar0) % 8 == 7
        if kick:
            for i in range(4):
                note(KICK, t + beats(i), beats(0.5), 36, 120)
            if last:
                note(KICK, t + beats(3.5), beats(0.25), 36, 100)
        if snare:
            note(SNARE, t + beats(1), beats(0.5), 50, 112)
            note(SNARE, t + beats(3), beats(0.5), 50, 112)
            if last:
                for i in (13, 14, 15):
                    note(SNARE, t + i * beats(0.25), beats(0.2), 50, 70 + 12 * (i - 12))
        if hats == "eighths":
            for i in range(4):
                open_hat = i == 3 and (b - bar0) % 2 == 1
                note(HATS, t + beats(i + 0.5), beats(0.25), 42, 127 if open_hat else 88)
        elif hats == "sixteenths":
            for i in range(16):
                if i % 4 == 0:
                    continue
                note(HATS, t + i * beats(0.25), beats(0.2), 42, 96 if i % 2 == 0 else 72)


def bells(bar0, bars, prog):
    for b in range(bar0, bar0 + bars):
        _, voicing = chord_at(prog, b - bar0)
        line = [voicing[2] + 12, voicing[1] + 12, voicing[0] + 24, voicing[2] + 12]
        for i, p in enumerate(line):
            note(BELL, b * BAR + beats(i), beats(1.5), p, 92)


def snare_roll(bar0, bars):
    total = bars * 16
    for i in range(total):
        note(SNARE, bar0 * BAR + i * beats(0.25), beats(0.2), 50, 50 + (70 * i) // total)


def compose():
    pad(0, 8, PROG_A, 80)
    drums(4, 4, kick=False, snare=False)
    pad(8, 8, PROG_A)
    bass(8, 8, PROG_A, busy=False)
    drums(8, 8, snare=False)
    pad(16, 8, PROG_A)
    bass(16, 8, PROG_A)
    arp(16, 8, PROG_A)
    drums(16, 8)
    for start in (24, 32):
        pad(start, 8, PROG_A)
        bass(start, 8, PROG_A)
        arp(start, 8, PROG_A)
        drums(start, 8)
        melody(start, LEAD_A)
    pad(40, 8, PROG_B)
    bass(40, 8, PROG_B)
    arp(40, 8, PROG_B)
    drums(40, 8)
    melody(40, LEAD_B)
    pad(48, 8, PROG_A)
    bass(48, 8, PROG_A)
    arp(48, 8, PROG_A)
    drums(48, 8)
    melody(48, LEAD_A, velocity=108)
    # Breakdown: pads, bells and the arpeggio, then a snare roll into the second half.
    pad(56, 16, PROG_A, 84)
    bells(56, 16, PROG_A)
    arp(64, 8, PROG_A, 70)
    snare_roll(68, 4)
    for start in (72, 80):
        pad(start, 8, PROG_B)
        bass(start, 8, PROG_B)
        arp(start, 8, PROG_B)
        drums(start, 8, hats="sixteenths")
        melody(start, LEAD_B, velocity=104)
    for start in (88, 96):
        pad(start, 8, PROG_A)
        bass(start, 8, PROG_A)
        arp(start, 8, PROG_A)
        drums(start, 8, hats="sixteenths")
        melody(start, LEAD_A, velocity=108)
    pad(104, 8, PROG_B)
    bass(104, 8, PROG_B)
    arp(104, 8, PROG_B)
    drums(104, 8)
    bells(104, 8, PROG_B)
    melody(104, LEAD_B, transpose=-12, velocity=110)
    for start in (112, 120):
        pad(start, 8, PROG_A)
        bass(start, 8, PROG_A)
        arp(start, 8, PROG_A)
        drums(start, 8)
    melody(112, LEAD_A, velocity=100)
    pad(128, 8, PROG_A, 76)
    arp(128, 8, PROG_A, 64)
    drums(128, 4, kick=True, snare=False)
    drums(132, 4, kick=False, snare=False, fill=False)
    # The closing D minor chord rings until the song's last tick.
    t = FINAL_BAR * BAR
    length = END_TICK - START - t
    for p in (50, 57, 62, 65, 69):
        note(PAD, t, length, p, 96)
    note(BASS, t, length, 38, 110)
    note(BELL, t, length, 74, 90)
    note(KICK, t, beats(0.5), 36, 120)


def write(path):
    conductor = [(0, b"\xff\x51\x03" + TEMPO.to_bytes(3, "big")),
                 (0, b"\xff\x58\x04\x04\x02\x18\x08")]
    tracks = [smf.track(conductor)]
    for ch, program in PROGRAMS.items():
        items = [(0, bytes([0xC0 | ch, program]))]
        # Releases before starts on the same tick, so that a repeated pitch restarts cleanly.
        for tick, kind, pitch, velocity in sorted(events[ch], key=lambda e: (e[0], e[1])):
            items.append((tick, bytes([0x90 | ch, pitch, velocity])))
        tracks.append(smf.track(items))
    smf.write(path, tracks, PPQ)


if __name__ == "__main__":
    compose()
    last = max(e[0] for evs in events.values() for e in evs)
    assert last == END_TICK, last
    write(os.path.join(os.path.dirname(os.path.abspath(__file__)), "velmora.mid"))
