#!/usr/bin/env python3
"""Writes data/banks/gm.toml: the General MIDI bank, 128 programs from one template per family
of eight, plus the drum kits. Run it after changing a template and commit the result."""
import copy
import math
import pathlib

# Shared by every melodic patch: General MIDI's note 60 is middle C, an octave above the engine's.
MELODIC = {"transpose": 76, "env1.gain": 0, "lfo2": {"waveform": "Sine", "rate": 77,
                                                      "polarity": "Bipolar", "amount": 0}}

# Loudness trims in dB per program (and per kit group). The programs' follow the reference GM
# set's balance as scripts/gm-compare measures it (notes 48, 60 and 72 alone at velocity 100,
# each set against its own median program): GM sets keep pianos and percussive programs lower.
TRIM_DB = {
    0: -10.1, 1: -10.1, 2: -8.6, 3: -11.6, 4: -2.2, 5: -4.0, 6: -5.4, 7: -7.4, 8: -6.2, 9: -4.8,
    10: -5.1, 11: -10.8, 12: -8.3, 13: -10.1, 14: -1.8, 15: -8.1, 16: -7.2, 17: -4.8, 18: -10.2,
    19: -8.2, 20: -9.8, 21: -9.1, 22: -8.6, 23: -13.0, 24: -4.3, 25: -4.9, 26: -4.0, 27: 0.3,
    28: -7.4, 29: -7.5, 30: -3.7, 31: 0.9, 32: -7.9, 33: -8.8, 34: -4.8, 35: -4.6, 36: -15.2,
    37: -7.9, 38: -0.1, 39: 8.6, 40: -5.6, 41: -9.8, 42: -9.9, 43: -28.9, 44: -10.4, 45: -3.3,
    46: -5.5, 47: -15.4, 48: -6.6, 49: -3.0, 50: 1.9, 51: -0.9, 52: -0.2, 53: -3.6, 54: 8.7,
    55: -3.9, 56: -6.4, 57: -5.4, 58: 0.6, 59: 1.9, 60: -6.6, 61: -5.6, 62: 4.7, 63: -0.6,
    64: -2.1, 65: -5.1, 66: -6.2, 67: -12.2, 68: -1.2, 69: -4.1, 70: -4.3, 71: -4.5, 72: -1.4,
    73: -6.1, 74: -2.1, 75: -3.7, 76: -4.0, 77: -3.8, 78: 1.8, 79: -1.4, 80: -1.6, 81: -1.1,
    82: 1.1, 83: -1.2, 84: -8.4, 85: 6.3, 86: -5.4, 87: -3.6, 88: -3.0, 89: 1.0, 90: -3.4, 91: 2.2,
    92: 9.8, 93: 18.8, 94: -0.4, 95: -0.1, 96: 4.3, 97: 1.3, 98: -5.7, 99: -2.8, 100: -2.2,
    101: -3.1, 102: -4.5, 103: -6.0, 104: -9.4, 105: -11.5, 106: -12.5, 107: -8.8, 108: -9.2,
    109: -9.7, 110: -3.2, 111: -1.9, 112: -6.2, 113: -9.0, 114: 1.2, 115: -5.3, 116: 3.2, 117: -4.4,
    118: 3.8, 119: 1.5, 120: 22.7, 121: 15.1, 122: -3.8, 123: -0.8, 124: -7.3, 125: -12.3,
    126: 5.4, 127: 30.7, 'kick': -2.7, 'snare': 6.3, 'hats': -12.6, 'toms': -3.7, 'cymbals': 25.9,
    'percussion': -4.2, 'hand drums': 1.0, 'shakers': 7.3, 'bells': 3.8
}


# Headroom of the whole bank: a dozen instruments together stay clear of the master limiter.
MIX_DB = -4.0
# The kits' trims level each drum note alone; inside full pieces the kits stood louder against
# the mix than the reference's, and this brings them to it (scripts/gm-balance,
# docs/gm-balance.md).
KITS_IN_MIX_DB = -7.0
# Families that stood apart from the reference's in the same pieces: the guitars louder, the
# ensembles quieter (by family, for the reference keeps a family's programs together).
FAMILY_IN_MIX_DB = {3: -2.0, 6: 1.5}


def trimmed(level, key):
    mix = KITS_IN_MIX_DB if isinstance(key, str) else FAMILY_IN_MIX_DB.get(key // 8, 0.0)
    return level * 10 ** ((TRIM_DB.get(key, 0.0) + MIX_DB + mix) / 20)


# Volume reaches about 98 at most; a quiet sound takes the rest from its oscillators.
def apply_level(p):
    want = trimmed(p["level"], p["key"])
    p["level"] = max(1, min(98, round(want)))
    if want > 98:
        for o in ("osc1", "osc2", "osc3"):
            if o in p:
                p[o] = {**p[o], "gain": min(128, round(p[o]["gain"] * want / 98))}


# A patch's reverb send at controller 91 = 127; General MIDI files mostly keep the default 40.
REVERB_SCALE = 0.3


def scaled(gain):
    """Amount of a velocity entry that takes a destination from 0 to gain at velocity 127."""
    return min(127, 64 + round(gain * 64 / 127))


# The song-wide delay is the chorus that controller 93 sends to: base delays of 11.2 ms (two
# steps of 248 samples), swept 4.4 ms deeper by a triangle of 0.41 Hz, the right side half a
# cycle from the left, no feedback, the delayed signal at full level. At controller 93 = 127 a
# centred sound sends half its volume, which comes back about 4.5 dB below the dry sound.
CHORUS_DELAY = {"wet": 128, "feedback": 64, "delayLeft": 2, "delayRight": 2, "modRate": 56,
                "modDepth": 24, "modPhase": 0}
CHORUS_SEND = 96


def pan_entry(p):
    """Pan arrives as 127 - controller 10 (63 at the centre), which a patch subtracts from a pan
    63 right of its own. A patch placed further right than 65 cannot lie 63 beyond it (128 at
    most): it starts at 128 and subtracts a little less, so that its centre falls within a
    fifth of a step of its own."""
    pan = p.get("pan", 64)
    if pan + 63 <= 128:
        p["pan"] = pan + 63
        return 0
    p["pan"] = 128
    return 64 - round(64 * (128 - pan) / 63)


# The controller streams the importer writes for General MIDI files (docs/song-format.md).
def common_mods(p, vibrato_oscs, melodic):
    # Velocity scales the envelope and every oscillator: two linear stages make the square law
    # General MIDI recommends (40 log10 of the velocity), -12 dB at 64 and -36 dB at 16.
    mods = [("velocity", 127, "env1.gain")]
    for o in ("osc1", "osc2", "osc3"):
        if o in p:
            mods.append(("velocity", scaled(p[o]["gain"]), f"{o}.gain"))
            p[o] = {**p[o], "gain": 0}
    mods += [
        ("controller7", min(127, 64 + round(p["level"] * 64 / 100)), "volume"),
        ("controller3", pan_entry(p), "pan"),  # 127 - pan (controller 10)
        ("controller6", CHORUS_SEND, "delaySend"),  # chorus send (controller 93)
    ]
    reverb = p.pop("reverbSend", 0) * REVERB_SCALE
    if reverb:
        mods.append(("controller2", scaled(reverb), "reverbSend"))
    if melodic:
        mods.append(("controller4", 64 + 64 // 32, "transpose"))  # bend up, 1/32 semitone a step
        mods.append(("controller5", 64 - 64 // 32, "transpose"))  # bend down
    if vibrato_oscs:
        mods.append(("controller1", 96, "lfo2.amount"))  # modulation wheel: vibrato
        mods += [("lfo2", 127, f"{o}.fine") for o in vibrato_oscs]
    return mods

def osc(mode, gain, color=0, coarse=64, fine=64, ring=0):
    d = {"mode": mode, "gain": gain}
    if ring: d["ring"] = ring
    if color: d["color"] = color
    if coarse != 64: d["coarse"] = coarse
    if fine != 64: d["fine"] = fine
    return d

def env(a, d, s, r, slope=64):
    e = {"attack": a, "decay": d, "sustain": s, "release": r}
    if slope != 64: e["sustainSlope"] = slope
    return e

def lp(cutoff, res=0, mode="LowPass"):
    return {"mode": mode, "cutoff": cutoff, "resonance": res}

CHORUS = {"wet": 84, "feedback": 64, "delayLeft": 18, "delayRight": 24, "modRate": 40,
          "modDepth": 16, "modPhase": 0}

def pluck(name, o1, o2=None, cutoff=70, envmod=86, decay=62, release=40, res=20, level=80,
          reverb=40, poly=8, extra=None):
    p = {"name": name, "polyphony": poly, "osc1": o1, "filter1": lp(cutoff, res),
         "env1": env(0, decay, 0, release), "env2": env(0, decay - 14, 0, 30),
         "reverbSend": reverb, "level": level,
         "mods": [("env2", envmod, "filter1.cutoff"), ("velocity", 84, "filter1.cutoff")]}
    if o2: p["osc2"] = o2
    if extra: p.update(extra)
    return p

def sustained(name, o1, o2=None, o3=None, cutoff=90, res=10, attack=20, release=44, level=70,
              reverb=56, poly=8, extra=None, slope=64, sustain=104):
    p = {"name": name, "polyphony": poly, "osc1": o1, "filter1": lp(cutoff, res),
         "env1": env(attack, 70, sustain, release, slope), "reverbSend": reverb, "level": level}
    if o2: p["osc2"] = o2
    if o3: p["osc3"] = o3
    if extra: p.update(extra)
    return p

def breathy(p, gain=14, color=96, chiff=76):
    """A bow or a breath: a little noise through the patch's filter, louder at the onset."""
    p = dict(p, osc3=osc("Noise", gain, color), env2=env(0, 36, 48, 30))
    p["extra_mods"] = p.get("extra_mods", []) + [("env2", chiff, "osc3.gain")]
    return p

FAMILIES = [
    ("piano", [
        pluck("acoustic grand piano", osc("TriSaw", 90, 40), osc("Sine", 40, coarse=76),
              cutoff=64, decay=76, release=44, level=82),
        pluck("bright acoustic piano", osc("TriSaw", 90, 30), osc("Pulse", 30, 50, coarse=76),
              cutoff=76, decay=76, release=44, level=78),
        pluck("electric grand piano", osc("Pulse", 70, 40), osc("Sine", 60, coarse=76),
              cutoff=70, decay=74, release=40, level=76),
        pluck("honky-tonk piano", osc("TriSaw", 80, 40), osc("TriSaw", 70, 40, fine=72),
              cutoff=72, decay=72, release=40, level=74),
        pluck("electric piano 1", osc("Sine", 110), osc("Sine", 40, coarse=76), cutoff=96,
              envmod=70, decay=78, release=44, level=80, extra={"modDelay": CHORUS}),
        pluck("electric piano 2", osc("Sine", 90), osc("Sine", 60, coarse=76), cutoff=100,
              envmod=66, decay=74, release=40, level=78, extra={"modDelay": CHORUS}),
        pluck("harpsichord", osc("Pulse", 80, 24), osc("Pulse", 40, 40, coarse=76), cutoff=90,
              decay=64, release=30, res=16, level=70),
        pluck("clavinet", osc("Pulse", 100, 20), cutoff=70, res=60, decay=58, release=24,
              level=70),
    ]),
    ("chromatic percussion", [
        # Plain sine partials: an FM voice bright enough to read as a bell is too bright once the
        # bell sounds in its own octave.
        pluck("celesta", osc("Sine", 100, coarse=76), osc("Sine", 10, coarse=88), cutoff=110,
              decay=60, release=44, level=70, reverb=72),
        pluck("glockenspiel", osc("Sine", 100, coarse=88), osc("Sine", 10, coarse=107),
              cutoff=120, decay=64, release=48, level=62, reverb=72),
        pluck("music box", osc("Sine", 100, coarse=76), osc("Sine", 40, coarse=100),
              cutoff=120, decay=58, release=50, level=66, reverb=80),
        pluck("vibraphone", osc("Sine", 110), osc("Sine", 30, coarse=88), cutoff=110,
              decay=74, release=52, level=72, reverb=70,
              extra={"lfo1": {"waveform": "Sine", "rate": 70, "amount": 40},
                     "extra_mods": [("lfo1", 40, "env1.gain")]}),
        pluck("marimba", osc("Sine", 120), osc("Sine", 30, coarse=88), cutoff=100, decay=50,
              release=30, level=80),
        pluck("xylophone", osc("Sine", 110, coarse=76), osc("Sine", 20, coarse=95),
              cutoff=110, decay=44, release=24, level=70),
        pluck("tubular bells", osc("Sine", 90), osc("Fm", 70, coarse=87, fine=70),
              cutoff=110, decay=84, release=60, level=66, reverb=80),
        pluck("dulcimer", osc("TriSaw", 80, 50), osc("TriSaw", 60, 50, fine=68), cutoff=86,
              decay=66, release=40, level=70),
    ]),
    ("organ", [
        # Drawbars that reach one and two octaves below the key; the other organs one below.
        sustained("drawbar organ", osc("Sine", 80, coarse=40), osc("Sine", 70, coarse=52),
                  osc("Sine", 50), attack=0, release=24, cutoff=128, level=60,
                  sustain=128),
        sustained("percussive organ", osc("Sine", 80), osc("Sine", 60, coarse=83),
                  osc("Sine", 50, coarse=52), attack=0,
                  release=22, cutoff=128, level=60, sustain=96),
        sustained("rock organ", osc("Sine", 80), osc("Sine", 50, coarse=76),
                  osc("Sine", 40, coarse=52), attack=0, release=24, cutoff=110, level=56,
                  sustain=128, extra={"distortion": {"mode": "Overdrive", "inputGain": 48}}),
        sustained("church organ", osc("Pulse", 60, 64), osc("Sine", 60, coarse=76),
                  osc("Pulse", 30, 50, coarse=52), attack=12, release=56, cutoff=100,
                  level=54, reverb=96, sustain=128),
        sustained("reed organ", osc("Pulse", 70, 40), osc("Pulse", 40, 30, coarse=76),
                  attack=16, release=36, cutoff=84, level=58, sustain=128),
        sustained("accordion", osc("Pulse", 60, 40), osc("Pulse", 60, 40, fine=70),
                  attack=10, release=30, cutoff=90, level=60, sustain=120,
                  extra={"modDelay": CHORUS}),
        sustained("harmonica", osc("Pulse", 80, 20), attack=10, release=26, cutoff=88, res=30,
                  level=62, sustain=116),
        sustained("tango accordion", osc("Pulse", 60, 50), osc("Pulse", 60, 30, fine=58),
                  attack=10, release=30, cutoff=94, level=58, sustain=120),
    ]),
    ("guitar", [
        pluck("acoustic guitar (nylon)", osc("TriSaw", 90, 56), cutoff=66, decay=64,
              release=34, level=82),
        pluck("acoustic guitar (steel)", osc("TriSaw", 80, 20), osc("Pulse", 30, 30, fine=66),
              cutoff=76, decay=66, release=34, level=78),
        pluck("electric guitar (jazz)", osc("TriSaw", 90, 50), cutoff=58, decay=68,
              release=34, level=82),
        pluck("electric guitar (clean)", osc("Pulse", 70, 40), osc("TriSaw", 40, 20, fine=68),
              cutoff=74, decay=68, release=34, level=76, extra={"modDelay": CHORUS}),
        pluck("electric guitar (muted)", osc("Pulse", 80, 36), cutoff=60, decay=40,
              release=20, level=82),
        pluck("overdriven guitar", osc("TriSaw", 80), osc("TriSaw", 60, fine=68), cutoff=72,
              decay=80, release=34, level=54,
              extra={"distortion": {"mode": "Overdrive", "inputGain": 60}}),
        pluck("distortion guitar", osc("TriSaw", 80), osc("Pulse", 60, 50, coarse=52),
              cutoff=70, decay=82, release=34, level=50,
              extra={"distortion": {"mode": "Overdrive", "inputGain": 76}}),
        pluck("guitar harmonics", osc("Sine", 100, coarse=76), cutoff=120, decay=70,
              release=44, level=66, reverb=70),
    ]),
    ("bass", [
        pluck("acoustic bass", osc("TriSaw", 110, 60), cutoff=50, decay=66, release=24,
              level=92, poly=4),
        pluck("electric bass (finger)", osc("TriSaw", 100, 30), osc("Sine", 60), cutoff=54,
              decay=70, release=24, level=90, poly=4),
        pluck("electric bass (pick)", osc("TriSaw", 100, 10), cutoff=62, decay=68, release=22,
              level=86, poly=4),
        pluck("fretless bass", osc("TriSaw", 100, 60), osc("Sine", 60), cutoff=50, decay=76,
              release=28, level=90, poly=4, envmod=76),
        pluck("slap bass 1", osc("Pulse", 90, 40), cutoff=70, res=30, decay=60, release=22,
              level=82, poly=4),
        pluck("slap bass 2", osc("Pulse", 90, 30), osc("TriSaw", 40, coarse=76), cutoff=74,
              res=30, decay=60, release=22, level=80, poly=4),
        pluck("synth bass 1", osc("TriSaw", 100), osc("Pulse", 60, 64, fine=66), cutoff=56,
              res=60, decay=64, release=22, level=78, poly=4,
              extra={"filter1": lp(56, 60, "LadderLowPass")}),
        pluck("synth bass 2", osc("Pulse", 100, 40), osc("TriSaw", 60, fine=60), cutoff=60,
              res=50, decay=70, release=22, level=78, poly=4,
              extra={"filter1": lp(60, 50, "LadderLowPass")}),
    ]),
    ("strings", [
        breathy(sustained("violin", osc("TriSaw", 80, 10), osc("TriSaw", 40, 10, fine=67),
                          cutoff=86, attack=36, release=48, level=68, reverb=64)),
        breathy(sustained("viola", osc("TriSaw", 80, 10), osc("TriSaw", 40, 10, fine=61),
                          cutoff=80, attack=38, release=48, level=70, reverb=64)),
        breathy(sustained("cello", osc("TriSaw", 90, 10), osc("Pulse", 30, 40, fine=67),
                          cutoff=74, attack=38, release=48, level=74, reverb=64)),
        breathy(sustained("contrabass", osc("TriSaw", 100, 10), cutoff=64, attack=36, release=44,
                          level=82, reverb=50)),
        sustained("tremolo strings", osc("TriSaw", 70, 10), osc("TriSaw", 50, 10, fine=68),
                  cutoff=84, attack=30, release=48, level=66, reverb=70,
                  extra={"lfo1": {"waveform": "Triangle", "rate": 88, "amount": 50},
                         "extra_mods": [("lfo1", 24, "env1.gain")]}),
        pluck("pizzicato strings", osc("TriSaw", 90, 30), osc("TriSaw", 40, 30, fine=68),
              cutoff=70, decay=52, release=30, level=80, reverb=64),
        pluck("orchestral harp", osc("TriSaw", 100, 64), osc("Sine", 40, coarse=76),
              cutoff=80, decay=72, release=50, level=76, reverb=80),
        {"name": "timpani", "polyphony": 4, "osc1": osc("Sine", 110),
         "osc2": osc("Noise", 30, 90), "filter1": lp(60, 20),
         "env1": env(0, 74, 0, 54), "env2": env(0, 40, 0, 30), "reverbSend": 70, "level": 90,
         "mods": [("env2", 72, "osc1.coarse")]},
    ]),
    ("ensemble", [
        sustained("string ensemble 1", osc("TriSaw", 60, 10), osc("TriSaw", 60, 10, fine=70),
                  osc("TriSaw", 30, 10, coarse=76, fine=58), cutoff=82, attack=40, release=52,
                  level=58, reverb=76, extra={"modDelay": CHORUS}),
        sustained("string ensemble 2", osc("TriSaw", 60, 10), osc("TriSaw", 60, 10, fine=58),
                  cutoff=76, attack=52, release=56, level=60, reverb=80,
                  extra={"modDelay": CHORUS}),
        sustained("synth strings 1", osc("TriSaw", 70), osc("TriSaw", 60, fine=72),
                  cutoff=88, res=20, attack=30, release=50, level=56, reverb=70,
                  extra={"modDelay": CHORUS}),
        sustained("synth strings 2", osc("Pulse", 60, 40), osc("Pulse", 60, 50, fine=56),
                  cutoff=80, res=20, attack=40, release=54, level=56, reverb=70,
                  extra={"modDelay": CHORUS}),
        sustained("choir aahs", osc("Pulse", 60, 30), osc("TriSaw", 40, 64, fine=68),
                  cutoff=76, res=40, attack=44, release=52, level=62, reverb=84,
                  extra={"filter1": lp(76, 40, "BandPass"), "modDelay": CHORUS}),
        sustained("voice oohs", osc("TriSaw", 80, 64), osc("Sine", 40, fine=68), cutoff=64,
                  attack=44, release=50, level=66, reverb=84, extra={"modDelay": CHORUS}),
        sustained("synth voice", osc("Pulse", 60, 50), osc("TriSaw", 50, 64, coarse=76),
                  cutoff=72, res=50, attack=36, release=50, level=60, reverb=80,
                  extra={"filter1": lp(72, 50, "BandPass")}),
        {"name": "orchestra hit", "polyphony": 6, "osc1": osc("TriSaw", 80),
         "osc2": osc("TriSaw", 60, coarse=76, fine=68), "osc3": osc("Noise", 40, 30),
         "filter1": lp(96, 10), "env1": env(0, 52, 0, 40), "reverbSend": 90, "level": 66,
         "mods": []},
    ]),
    ("brass", [
        sustained("trumpet", osc("TriSaw", 90), cutoff=70, res=16, attack=8, release=30,
                  level=64, extra={"env2": env(6, 50, 60, 30),
                                   "extra_mods": [("env2", 90, "filter1.cutoff")]}),
        sustained("trombone", osc("TriSaw", 90), osc("Pulse", 30, 50), cutoff=62, res=10,
                  attack=12, release=32, level=66, extra={"env2": env(10, 54, 60, 30),
                  "extra_mods": [("env2", 88, "filter1.cutoff")]}),
        sustained("tuba", osc("TriSaw", 100), cutoff=52, attack=12, release=30, level=78,
                  extra={"env2": env(10, 50, 50, 30),
                         "extra_mods": [("env2", 84, "filter1.cutoff")]}),
        sustained("muted trumpet", osc("TriSaw", 90), cutoff=80, res=50, attack=8, release=28,
                  level=62, extra={"filter1": lp(80, 50, "BandPass")}),
        sustained("french horn", osc("TriSaw", 80, 40), osc("Sine", 40), cutoff=56,
                  attack=18, release=40, level=70, reverb=70),
        sustained("brass section", osc("TriSaw", 70), osc("TriSaw", 60, fine=70), cutoff=72,
                  res=10, attack=10, release=34, level=58,
                  extra={"env2": env(8, 52, 60, 30),
                         "extra_mods": [("env2", 88, "filter1.cutoff")]}),
        sustained("synth brass 1", osc("TriSaw", 80), osc("TriSaw", 60, fine=72), cutoff=66,
                  res=40, attack=4, release=30, level=56,
                  extra={"filter1": lp(66, 40, "LadderLowPass"), "env2": env(0, 56, 40, 30),
                         "extra_mods": [("env2", 92, "filter1.cutoff")]}),
        sustained("synth brass 2", osc("Pulse", 70, 40), osc("TriSaw", 60, fine=58),
                  cutoff=60, res=30, attack=14, release=34, level=58,
                  extra={"env2": env(12, 60, 50, 30),
                         "extra_mods": [("env2", 90, "filter1.cutoff")]}),
    ]),
    ("reed", [
        breathy(sustained("soprano sax", osc("Pulse", 80, 30), cutoff=78, res=30, attack=8,
                          release=26, level=64, extra={"filter1": lp(78, 30, "BandPass")})),
        breathy(sustained("alto sax", osc("Pulse", 80, 36), osc("TriSaw", 30), cutoff=72, res=24,
                          attack=8, release=28, level=66)),
        breathy(sustained("tenor sax", osc("Pulse", 80, 40), osc("TriSaw", 40), cutoff=66, res=24,
                          attack=8, release=28, level=68)),
        breathy(sustained("baritone sax", osc("Pulse", 90, 44), osc("TriSaw", 40), cutoff=58,
                          res=20, attack=8, release=28, level=72)),
        breathy(sustained("oboe", osc("Pulse", 80, 16), cutoff=84, res=40, attack=8, release=24,
                          level=62, extra={"filter1": lp(84, 40, "BandPass")})),
        breathy(sustained("english horn", osc("Pulse", 80, 20), cutoff=74, res=36, attack=10,
                          release=26, level=64, extra={"filter1": lp(74, 36, "BandPass")})),
        breathy(sustained("bassoon", osc("Pulse", 90, 24), cutoff=60, res=30, attack=10, release=26,
                          level=72)),
        breathy(sustained("clarinet", osc("Pulse", 80, 64), osc("Sine", 20, coarse=83), cutoff=70,
                          res=10, attack=8, release=26, level=66)),
    ]),
    ("pipe", [
        sustained("piccolo", osc("Sine", 100, coarse=76), osc("Noise", 10, 100), cutoff=120,
                  attack=10, release=24, level=56),
        sustained("flute", osc("Sine", 100), osc("Noise", 12, 96), cutoff=110, attack=12,
                  release=26, level=64),
        sustained("recorder", osc("TriSaw", 80, 64), cutoff=90, attack=8, release=22,
                  level=62),
        sustained("pan flute", osc("Sine", 100), osc("Noise", 24, 90), cutoff=100,
                  attack=16, release=30, level=64, reverb=74),
        sustained("blown bottle", osc("Sine", 100), osc("Noise", 30, 80), cutoff=84,
                  attack=20, release=30, level=66, reverb=70),
        sustained("shakuhachi", osc("Sine", 90), osc("Noise", 36, 88), cutoff=96, attack=18,
                  release=32, level=64, reverb=76),
        sustained("whistle", osc("Sine", 110, coarse=76), cutoff=128, attack=10,
                  release=22, level=52),
        sustained("ocarina", osc("Sine", 110), osc("Sine", 10, coarse=88), cutoff=128,
                  attack=10, release=24, level=62),
    ]),
    ("synth lead", [
        sustained("square lead", osc("Pulse", 80, 64), cutoff=96, attack=0, release=20,
                  level=52, sustain=120),
        sustained("saw lead", osc("TriSaw", 80), osc("TriSaw", 50, fine=70), cutoff=96,
                  res=20, attack=0, release=20, level=50, sustain=120),
        sustained("calliope lead", osc("TriSaw", 70, 64), osc("Noise", 14, 96), cutoff=100,
                  attack=6, release=24, level=58),
        sustained("chiff lead", osc("Pulse", 70, 50), osc("Noise", 30, 80), cutoff=92,
                  attack=2, release=24, level=56),
        sustained("charang lead", osc("TriSaw", 80), osc("Pulse", 50, 40), cutoff=90,
                  attack=0, release=24, level=46,
                  extra={"distortion": {"mode": "Overdrive", "inputGain": 56}}),
        sustained("voice lead", osc("TriSaw", 80, 64), osc("Pulse", 40, 40, fine=68),
                  cutoff=74, res=40, attack=14, release=36, level=58,
                  extra={"filter1": lp(74, 40, "BandPass"), "modDelay": CHORUS}),
        sustained("fifths lead", osc("TriSaw", 70), osc("TriSaw", 60, coarse=71), cutoff=90,
                  res=20, attack=0, release=24, level=48),
        sustained("bass and lead", osc("TriSaw", 80), osc("Pulse", 60, 40, coarse=52),
                  cutoff=84, res=30, attack=0, release=22, level=50,
                  extra={"filter1": lp(84, 30, "LadderLowPass")}),
    ]),
    ("synth pad", [
        sustained("new age pad", osc("TriSaw", 50, 30), osc("Sine", 40, coarse=76),
                  cutoff=80, attack=50, release=70, level=58, reverb=90,
                  extra={"modDelay": CHORUS}),
        sustained("warm pad", osc("TriSaw", 60), osc("TriSaw", 60, fine=70), cutoff=66,
                  attack=56, release=70, level=60, reverb=90, extra={"modDelay": CHORUS}),
        sustained("polysynth pad", osc("Pulse", 60, 40), osc("TriSaw", 50, fine=58),
                  cutoff=76, res=20, attack=30, release=60, level=58, reverb=80),
        sustained("choir pad", osc("Pulse", 50, 30), osc("TriSaw", 50, 64, fine=68),
                  cutoff=72, res=40, attack=60, release=72, level=60, reverb=96,
                  extra={"filter1": lp(72, 40, "BandPass"), "modDelay": CHORUS}),
        sustained("bowed pad", osc("TriSaw", 60, 20), osc("TriSaw", 40, 20, coarse=76),
                  cutoff=70, attack=64, release=72, level=58, reverb=90),
        sustained("metallic pad", osc("Pulse", 50, 20), osc("Fm", 50, coarse=83), cutoff=90,
                  attack=50, release=72, level=54, reverb=90, extra={"modDelay": CHORUS}),
        sustained("halo pad", osc("TriSaw", 50, 64), osc("Sine", 50, coarse=76, fine=68),
                  cutoff=84, attack=64, release=76, level=58, reverb=100,
                  extra={"modDelay": CHORUS}),
        sustained("sweep pad", osc("TriSaw", 60), osc("TriSaw", 60, fine=72), cutoff=60,
                  res=50, attack=50, release=72, level=56, reverb=90,
                  extra={"lfo1": {"waveform": "Triangle", "rate": 36, "amount": 40},
                         "extra_mods": [("lfo1", 127, "filter1.cutoff")]}),
    ]),
    ("synth effects", [
        sustained("rain", osc("Noise", 40, 110), osc("Sine", 40, coarse=88), cutoff=100,
                  attack=20, release=70, level=54, reverb=100, sustain=80, slope=58),
        sustained("soundtrack", osc("TriSaw", 60, 30), osc("TriSaw", 40, coarse=71),
                  cutoff=70, attack=60, release=76, level=56, reverb=100,
                  extra={"modDelay": CHORUS}),
        pluck("crystal", osc("Sine", 90, coarse=76), osc("Sine", 30, coarse=95), cutoff=120,
              decay=76, release=64, level=60, reverb=100),
        sustained("atmosphere", osc("TriSaw", 60, 50), osc("Sine", 50, coarse=76), cutoff=76,
                  attack=30, release=72, level=58, reverb=96, extra={"modDelay": CHORUS}),
        sustained("brightness", osc("Sine", 60), osc("Sine", 40, coarse=76), cutoff=110,
                  attack=40, release=72, level=52, reverb=96),
        sustained("goblins", osc("TriSaw", 60), osc("Pulse", 40, 20, fine=74), cutoff=60,
                  res=70, attack=60, release=72, level=54, reverb=90,
                  extra={"lfo1": {"waveform": "Sine", "rate": 30, "amount": 60},
                         "extra_mods": [("lfo1", 127, "filter1.cutoff")]}),
        pluck("echoes", osc("TriSaw", 70, 50), osc("Sine", 40, coarse=76), cutoff=80,
              decay=80, release=64, level=58, reverb=80),
        sustained("sci-fi", osc("Sine", 70), osc("Fm", 60, coarse=76), cutoff=100,
                  attack=30, release=70, level=56, reverb=96,
                  extra={"lfo1": {"waveform": "Sine", "rate": 50, "amount": 50},
                         "extra_mods": [("lfo1", 127, "osc2.gain")]}),
    ]),
    ("ethnic", [
        pluck("sitar", osc("Pulse", 80, 20), osc("TriSaw", 40, fine=70), cutoff=80, res=50,
              decay=76, release=40, level=66, reverb=70),
        pluck("banjo", osc("Pulse", 80, 30), cutoff=84, res=20, decay=54, release=26,
              level=72),
        pluck("shamisen", osc("Pulse", 80, 20), cutoff=86, res=30, decay=50, release=24,
              level=70),
        pluck("koto", osc("TriSaw", 90, 40), osc("Sine", 30, coarse=76), cutoff=80, decay=62,
              release=36, level=74, reverb=70),
        pluck("kalimba", osc("Sine", 110), osc("Sine", 30, coarse=95), cutoff=100, decay=54,
              release=32, level=76, reverb=64),
        sustained("bagpipe", osc("Pulse", 80, 24), osc("Pulse", 40, 30, coarse=52),
                  cutoff=84, res=30, attack=6, release=22, level=54, sustain=120),
        breathy(sustained("fiddle", osc("TriSaw", 80, 10), cutoff=88, attack=14, release=34,
                          level=66)),
        sustained("shanai", osc("Pulse", 80, 14), cutoff=86, res=40, attack=8, release=24,
                  level=58, extra={"filter1": lp(86, 40, "BandPass")}),
    ]),
    ("percussive", [
        pluck("tinkle bell", osc("Sine", 90, coarse=88), osc("Sine", 20, coarse=100),
              cutoff=120, decay=60, release=50, level=60, reverb=80),
        pluck("agogo", osc("Sine", 100, coarse=76), osc("Sine", 40, coarse=83), cutoff=110,
              decay=46, release=30, level=66),
        pluck("steel drums", osc("Sine", 100), osc("Fm", 40, coarse=76), cutoff=100,
              decay=58, release=36, level=72, reverb=60),
        pluck("woodblock", osc("Sine", 100, coarse=88), osc("Noise", 30, 100), cutoff=100,
              decay=30, release=16, level=70),
        {"name": "taiko drum", "polyphony": 4, "osc1": osc("Sine", 120),
         "osc2": osc("Noise", 40, 70), "filter1": lp(56, 10), "env1": env(0, 56, 0, 40),
         "env2": env(0, 30, 0, 20), "reverbSend": 70, "level": 92,
         "mods": [("env2", 76, "osc1.coarse")]},
        {"name": "melodic tom", "polyphony": 4, "osc1": osc("Sine", 120),
         "filter1": lp(80, 0), "env1": env(0, 52, 0, 36), "env2": env(0, 36, 0, 20),
         "reverbSend": 60, "level": 88, "mods": [("env2", 80, "osc1.coarse")]},
        {"name": "synth drum", "polyphony": 4, "osc1": osc("TriSaw", 90, 64),
         "filter1": lp(70, 30), "env1": env(0, 50, 0, 30), "env2": env(0, 34, 0, 20),
         "reverbSend": 50, "level": 84, "mods": [("env2", 88, "osc1.coarse")]},
        {"name": "reverse cymbal", "polyphony": 4, "osc1": osc("Noise", 80, 0),
         "filter1": lp(96, 10, "HighPass"), "env1": env(80, 40, 0, 20), "reverbSend": 70,
         "level": 54, "mods": []},
    ]),
    ("sound effects", [
        # A squeak of string under a sliding finger: bright band-passed noise with a whistling
        # partial, swept up and gone in a fifth of a second.
        {"name": "guitar fret noise", "polyphony": 4, "osc1": osc("Noise", 120, 100),
         "osc2": osc("Sine", 24, coarse=100), "filter1": lp(100, 60, "BandPass"),
         "env1": env(50, 40, 0, 30), "env2": env(40, 40, 0, 30), "reverbSend": 40,
         "level": 60, "mods": [("env2", 100, "filter1.cutoff")]},
        # One breath in: a swell of airy noise that fades within half a second.
        {"name": "breath noise", "polyphony": 4, "osc1": osc("Noise", 110, 96),
         "filter1": lp(104, 20, "BandPass"), "env1": env(54, 52, 0, 36), "reverbSend": 40,
         "level": 60, "mods": []},
        # Surf: bright noise swelling in and out every few seconds.
        sustained("seashore", osc("Noise", 100, 96), cutoff=104, attack=76, release=80,
                  level=56, reverb=90, sustain=110,
                  extra={"lfo1": {"waveform": "Sine", "rate": 20, "amount": 90},
                         "extra_mods": [("lfo1", 100, "filter1.cutoff"),
                                        ("lfo1", 30, "env1.gain")]}),
        # Chirps three octaves up, each a quick upward sweep, dying away within a second.
        {"name": "bird tweet", "polyphony": 4, "osc1": osc("Sine", 100, coarse=100),
         "filter1": lp(128, 0), "env1": env(44, 62, 0, 30), "reverbSend": 60, "level": 56,
         "lfo1": {"waveform": "Saw", "rate": 94, "amount": 90},
         "mods": [("lfo1", 100, "osc1.coarse"), ("lfo1", 0, "env1.gain")]},
        # A bell struck by a clapper thirty times a second, high and bright.
        sustained("telephone ring", osc("Sine", 80, coarse=120), osc("Sine", 60, coarse=123),
                  osc("Noise", 100, 110),
                  cutoff=128, attack=56, release=16, level=50, sustain=100,
                  extra={"lfo1": {"waveform": "Square", "rate": 108, "amount": 90},
                         "extra_mods": [("lfo1", 0, "env1.gain")]}),
        # Dull noise chopped by the rotor, the machine approaching over a second.
        sustained("helicopter", osc("Noise", 100, 60), osc("Sine", 40, coarse=40),
                  cutoff=64, attack=90, release=40, level=60, sustain=120,
                  extra={"lfo1": {"waveform": "Saw", "rate": 82, "amount": 100},
                         "extra_mods": [("lfo1", 0, "env1.gain")]}),
        # Many hands: bright noise whose level jumps at random, a crowd building up.
        sustained("applause", osc("Noise", 100, 90), cutoff=112, attack=80, release=60,
                  level=54, reverb=90, sustain=120,
                  extra={"lfo1": {"waveform": "SampleHold", "rate": 112, "amount": 90},
                         "extra_mods": [("lfo1", 24, "env1.gain")]}),
        {"name": "gunshot", "polyphony": 4, "osc1": osc("Noise", 110, 10),
         "filter1": lp(90, 10), "env1": env(0, 44, 0, 30), "reverbSend": 90, "level": 70,
         "mods": []},
    ]),
]

# Drum kits: one patch per group of General MIDI drum notes. Drum notes are often very short,
# so each kit releases as slowly as it decays and sounds the same whatever the note length.
# The reference's hits leave almost no tail, so the kits send little to the reverb. DRUM_FIT
# (scripts/gm-fit --drums) refines these templates.
KITS = [
    ("kick", {"polyphony": 2, "retriggerMode": "Full", "transpose": 76,
              "osc1": osc("Sine", 128), "osc2": osc("Noise", 20, 30),
              "filter1": lp(70, 0), "env1": env(0, 50, 0, 50), "env2": env(0, 26, 1, 26),
              "distortion": {"mode": "Overdrive", "inputGain": 44}, "bassBoost": 24,
              "level": 100, "mods": [("env2", 84, "osc1.coarse")]}),
    ("snare", {"polyphony": 4, "retriggerMode": "Full", "transpose": 88,
               "osc1": osc("Noise", 100, 30), "osc2": osc("TriSaw", 56, 64),
               "filter1": lp(110, 10), "env1": env(0, 44, 0, 44), "env2": env(0, 20, 1, 20),
               "reverbSend": 10, "level": 84, "mods": [("env2", 76, "osc2.coarse")]}),
    # Closed (42), pedal (44) and open (46) hats: the note source, negative below note 48,
    # shortens the closed ones six times over, from an open hat ringing near a second to
    # closed ones of about a quarter. One voice lets a closed hat cut an open one.
    ("hats", {"polyphony": 1, "retriggerMode": "Full", "osc1": osc("Noise", 110, 0),
              "filter1": lp(104, 16, "HighPass"), "env1": env(0, 99, 0, 99),
              "reverbSend": 6, "level": 52, "pan": 72,
              "mods": [("note", 127, "env1.decay")] * 6 + [("note", 127, "env1.release")] * 6}),
    ("toms", {"polyphony": 4, "retriggerMode": "Full", "transpose": 76,
              "osc1": osc("Sine", 120), "osc2": osc("Noise", 16, 60), "filter1": lp(80, 0),
              "env1": env(0, 70, 0, 70), "env2": env(0, 34, 1, 20), "reverbSend": 10,
              "level": 86, "mods": [("env2", 78, "osc1.coarse")]}),
    ("cymbals", {"polyphony": 4, "retriggerMode": "Full", "osc1": osc("Noise", 100, 0),
                 "osc2": osc("Pulse", 30, 40, coarse=100), "osc3": osc("Pulse", 30, 40, coarse=107, ring=1),
                 "filter1": lp(100, 20, "BandPass"), "env1": env(0, 86, 0, 86),
                 "reverbSend": 16, "level": 48, "pan": 56,
                 # A narrow band of noise and ringing pulses: the higher the note, the shorter and
                 # brighter, from crash 1 (49) to ride 2 (59).
                 "mods": [("note", 32, "env1.decay"), ("note", 32, "env1.release"),
                          ("note", 127, "filter1.cutoff")]}),
    # Vibraslap (58), whistles (71, 72) and cuicas (78, 79), held while the key is. The note source
    # is a line through note 48, clamped after each entry: three entries rising saturate the
    # pitch at the cuicas but not the whistles, two falling then bring the cuicas lower, so
    # the whistles sound above the cuicas as they should. The rattle's noise falls away before
    # the whistles.
    ("percussion", {"polyphony": 6, "retriggerMode": "Full", "transpose": 127,
                    "osc1": osc("Sine", 100, coarse=40), "osc2": osc("Noise", 128, 20),
                    "filter1": lp(110, 10), "env1": env(2, 70, 100, 50),
                    "reverbSend": 10, "level": 66, "mods": [],
                    "late_mods": [("note", 102, "osc1.coarse")] * 3
                    + [("note", 0, "osc1.coarse")] * 2
                    + [("note", 0, "osc2.gain")] * 2 + [("note", 20, "osc2.gain")]}),
    # Bongos, congas and timbales: a skin's tone that falls in pitch as it is struck, a slap of
    # noise, 20 dB down after about an eighth of a second.
    ("hand drums", {"polyphony": 4, "retriggerMode": "Full", "transpose": 83,
                    "osc1": osc("Sine", 110), "osc2": osc("Noise", 30, 70),
                    "osc3": osc("Sine", 40, coarse=71), "filter1": lp(96, 10),
                    "env1": env(0, 48, 0, 48), "env2": env(0, 22, 1, 20), "reverbSend": 10,
                    "level": 76, "mods": [("env2", 72, "osc1.coarse"), ("env2", 72, "osc3.coarse")]}),
    # Tambourine, cabasa, maracas and guiros: a bright band of noise; the tambourine's jingles ring
    # longest, the notes above it are ever shorter shakes and scrapes.
    ("shakers", {"polyphony": 4, "retriggerMode": "Full", "osc1": osc("Noise", 110, 0),
                 "filter1": lp(128, 24, "HighPass"), "filter2": lp(112, 0),
                 "filterRouting": "Serial",
                 "env1": env(0, 56, 0, 56),
                 "reverbSend": 8, "level": 56, "pan": 76,
                 "mods": [("note", 0, "env1.decay"), ("note", 0, "env1.release")]}),
    # Cowbell, agogos, claves, wood blocks and triangles: two inharmonic partials a fifth and a
    # bit apart, pitched by the note, short knocks that ring a little longer as they climb.
    ("bells", {"polyphony": 4, "retriggerMode": "Full", "transpose": 81,
               "osc1": osc("Pulse", 60, 64), "osc2": osc("Sine", 80, coarse=71, fine=80),
               "filter1": lp(90, 30, "LowPass"), "env1": env(0, 34, 0, 34),
               "reverbSend": 10, "level": 60, "pan": 52,
               "mods": [("note", 72, "env1.decay"), ("note", 72, "env1.release"),
                        ("note", 90, "filter1.cutoff")]}),
]


# Per-program adjustments of the family templates, found by scripts/gm-fit against the reference
# GM set's timbre descriptor (decay, attack, release, sustain, cutoff, resonance and the first
# oscillator's colour and the reverb send as steps of their bytes, octave as whole octaves).
# scripts/gm-fit rewrites the lines between the markers.
# fit: begin
FIT = {
    0: {'color': -36, 'cutoff': 2, 'decay': 4, 'release': -16, 'resonance': 24},
    1: {'attack': 24, 'cutoff': -7, 'decay': 6, 'release': -14, 'resonance': 24, 'sustain': -16},
    2: {'color': 12, 'cutoff': -44, 'decay': 18, 'resonance': 24, 'sustain': -16},
    3: {'attack': 16, 'cutoff': -10, 'decay': 18, 'resonance': 24},
    4: {'attack': -8, 'cutoff': 18, 'decay': 8, 'resonance': 8, 'sustain': 16},
    5: {'cutoff': -11, 'decay': 4, 'release': -14, 'resonance': -16},
    6: {'attack': 12, 'color': 36, 'cutoff': -39, 'decay': 24, 'release': 6, 'resonance': 24},
    7: {'cutoff': -8, 'decay': 22, 'release': -16, 'resonance': -24, 'sustain': 32},
    8: {'color': -24, 'cutoff': -11, 'decay': 18, 'octave': -1, 'release': -6, 'sustain': -32},
    9: {'cutoff': -10, 'decay': 10, 'release': -14, 'resonance': 24},
    10: {'attack': 8, 'decay': 18, 'octave': -1, 'release': -10},
    11: {'decay': 8, 'release': -14, 'resonance': -16},
    12: {'attack': 4, 'cutoff': -16, 'decay': 26, 'resonance': 8},
    13: {'attack': -4, 'cutoff': -39, 'decay': 4, 'octave': -1, 'release': -6, 'resonance': -8, 'sustain': -16},
    14: {'attack': 12, 'cutoff': -9, 'decay': -4, 'octave': -1, 'release': -8, 'resonance': -16},
    15: {'attack': -12, 'color': -36, 'cutoff': -24, 'decay': 10, 'resonance': 24, 'sustain': -16},
    16: {'attack': 12, 'cutoff': 16, 'decay': 20, 'release': 5, 'reverb': -29, 'sustain': -16},
    17: {'attack': 16, 'cutoff': 2, 'decay': 28, 'release': -12, 'resonance': -8, 'reverb': -40, 'sustain': -32},
    18: {'attack': 12, 'cutoff': -27, 'decay': 22, 'release': -18, 'resonance': 8, 'reverb': -36, 'sustain': -16},
    19: {'attack': 44, 'color': -12, 'cutoff': 2, 'decay': 8, 'octave': 1, 'release': 8, 'resonance': -8, 'sustain': 16},
    20: {'attack': 32, 'color': 24, 'cutoff': 15, 'decay': 22, 'resonance': 8, 'sustain': -16},
    21: {'attack': 24, 'cutoff': 21, 'decay': 24, 'release': -4, 'resonance': 24, 'reverb': -40},
    22: {'attack': 32, 'cutoff': 15, 'decay': 32, 'release': -11, 'resonance': 16, 'reverb': -34, 'sustain': -32},
    23: {'attack': 32, 'cutoff': 10, 'decay': 22, 'release': 16, 'resonance': 24, 'reverb': -55, 'sustain': 32},
    24: {'attack': -24, 'color': -12, 'cutoff': -10, 'decay': 20, 'release': -2, 'resonance': 24},
    25: {'color': -12, 'cutoff': -10, 'decay': 20, 'resonance': 24},
    26: {'attack': -12, 'color': -36, 'cutoff': -20, 'decay': 20, 'resonance': 24, 'sustain': -16},
    27: {'attack': 12, 'color': -36, 'cutoff': -44, 'decay': 30, 'release': 6, 'resonance': 24, 'sustain': 16},
    28: {'attack': 12, 'cutoff': -18, 'decay': 20, 'release': -8, 'resonance': -24, 'sustain': -32},
    29: {'attack': -12, 'color': 12, 'cutoff': -24, 'decay': 32, 'release': -8, 'resonance': 24, 'sustain': 16},
    30: {'attack': 8, 'color': 12, 'cutoff': -33, 'decay': 20, 'octave': 1, 'release': -8, 'resonance': 24},
    31: {'attack': 12, 'cutoff': 5, 'decay': 16, 'octave': 1, 'release': -2, 'resonance': 16, 'sustain': -16},
    32: {'attack': 24, 'cutoff': 12, 'decay': 16, 'release': -14, 'resonance': 16},
    33: {'attack': -12, 'color': -24, 'cutoff': -13, 'decay': 24, 'release': 8, 'resonance': 24},
    34: {'cutoff': -24, 'decay': 16, 'release': -2, 'resonance': 24},
    35: {'color': -24, 'cutoff': -8, 'decay': 10, 'resonance': 24, 'sustain': 16},
    36: {'color': 12, 'cutoff': -44, 'decay': 26, 'release': -6, 'resonance': 8},
    37: {'attack': -4, 'color': -24, 'cutoff': -23, 'decay': 16, 'release': -8, 'resonance': 24},
    38: {'attack': -12, 'color': 24, 'cutoff': -23, 'decay': 8, 'resonance': -16, 'sustain': -16},
    39: {'attack': 16, 'color': 12, 'cutoff': -17, 'decay': 8, 'release': -14, 'resonance': -24, 'sustain': 32},
    40: {'attack': 20, 'color': -24, 'cutoff': 18, 'decay': 22, 'resonance': 24, 'sustain': 16},
    41: {'attack': 20, 'color': -24, 'cutoff': 18, 'decay': 2, 'release': -2, 'resonance': 24, 'sustain': 16},
    42: {'attack': 32, 'color': -24, 'cutoff': 25, 'decay': -2, 'sustain': 16},
    43: {'attack': 4, 'color': 36, 'cutoff': 18, 'decay': 10, 'octave': -3, 'release': 8, 'resonance': 16},
    44: {'attack': 12, 'color': -24, 'cutoff': 8, 'decay': 6, 'release': 2, 'resonance': 24, 'sustain': 16},
    45: {'attack': 24, 'color': 12, 'cutoff': -34, 'decay': 16, 'release': -8, 'resonance': -8},
    46: {'attack': 8, 'color': -12, 'cutoff': -39, 'decay': 10, 'release': 14, 'sustain': 16},
    47: {'attack': -4, 'color': -24, 'cutoff': 44, 'decay': -12, 'octave': 1, 'release': -14, 'resonance': 24, 'sustain': -16},
    48: {'attack': 32, 'color': 12, 'cutoff': 29, 'decay': 24, 'release': 8, 'resonance': 8, 'sustain': 32},
    49: {'attack': 32, 'color': -24, 'cutoff': 20, 'decay': -10, 'release': 16, 'resonance': -8},
    50: {'attack': -12, 'color': 12, 'cutoff': -3, 'decay': 16, 'release': 25, 'resonance': -24},
    51: {'attack': -12, 'color': -12, 'cutoff': 2, 'decay': -8, 'release': 17, 'resonance': -24},
    52: {'attack': 32, 'color': -12, 'cutoff': -2, 'decay': 16, 'release': 13, 'resonance': 16, 'sustain': -16},
    53: {'color': -36, 'cutoff': 26, 'decay': 4, 'release': -16, 'resonance': -8},
    54: {'attack': 24, 'color': -12, 'cutoff': -34, 'release': 24, 'resonance': -8},
    55: {'attack': 24, 'color': 24, 'cutoff': -8, 'decay': 26, 'octave': -1, 'release': -6, 'resonance': 24, 'reverb': -60},
    56: {'attack': 12, 'cutoff': 10, 'decay': 14, 'release': 8, 'resonance': 24, 'sustain': -16},
    57: {'decay': 16, 'release': -6, 'resonance': 24, 'reverb': -33},
    58: {'attack': 20, 'color': 12, 'cutoff': -10, 'decay': -24, 'release': 22, 'resonance': 24, 'sustain': 16},
    59: {'attack': 12, 'cutoff': -1, 'decay': 32, 'release': -6, 'resonance': -8, 'reverb': -31, 'sustain': -16},
    60: {'attack': 32, 'color': -36, 'cutoff': 34, 'decay': 10, 'release': -8, 'sustain': -16},
    61: {'attack': 12, 'cutoff': 11, 'decay': 8, 'release': 3, 'resonance': 24, 'reverb': 40, 'sustain': 16},
    62: {'color': 12, 'cutoff': -10, 'decay': 10, 'release': -13, 'resonance': -8, 'reverb': -45},
    63: {'attack': -12, 'color': -36, 'cutoff': -16, 'decay': 16, 'release': -8, 'resonance': -16, 'reverb': -44},
    64: {'attack': 12, 'color': 24, 'decay': 14, 'release': -24, 'resonance': -24, 'reverb': -39, 'sustain': -16},
    65: {'attack': 24, 'color': -24, 'cutoff': 14, 'decay': 24, 'release': -19, 'resonance': -8, 'reverb': -40},
    66: {'attack': -12, 'color': -12, 'cutoff': 30, 'decay': 34, 'release': -3, 'resonance': 24, 'reverb': -31},
    67: {'color': -12, 'cutoff': 39, 'decay': 20, 'release': -16, 'resonance': 8, 'reverb': -36, 'sustain': 32},
    68: {'attack': 12, 'cutoff': -7, 'decay': 8, 'release': -6, 'resonance': -8, 'sustain': -16},
    69: {'attack': 12, 'decay': 8, 'resonance': 24, 'sustain': -32},
    70: {'attack': 20, 'color': -12, 'decay': 8, 'release': -2, 'resonance': -24, 'sustain': -16},
    71: {'color': -36, 'cutoff': 30, 'decay': -8, 'release': 6, 'resonance': 24, 'sustain': -16},
    72: {'color': -24, 'cutoff': -34, 'decay': -4, 'octave': -1, 'release': -8, 'resonance': 8, 'sustain': -32},
    73: {'attack': 20, 'cutoff': -31, 'release': -8, 'resonance': 24, 'sustain': -16},
    74: {'attack': 32, 'color': -36, 'cutoff': 7, 'decay': 26, 'release': -14, 'resonance': 24},
    75: {'attack': 44, 'cutoff': -5, 'decay': 12, 'release': 6, 'resonance': 24, 'sustain': -16},
    76: {'attack': 44, 'cutoff': 15, 'decay': 10, 'release': 3, 'resonance': 24, 'reverb': -56, 'sustain': -16},
    77: {'attack': 44, 'decay': -12, 'release': -9, 'resonance': 24, 'reverb': -58, 'sustain': -32},
    78: {'attack': -8, 'cutoff': 2, 'decay': -10, 'octave': -1, 'release': -8, 'sustain': -48},
    79: {'attack': -12, 'cutoff': 20, 'decay': 6, 'release': -22, 'resonance': 16, 'sustain': -48},
    80: {'attack': 24, 'cutoff': 10, 'decay': 14, 'release': -19, 'resonance': -16, 'reverb': -35, 'sustain': -48},
    81: {'attack': 12, 'color': -24, 'cutoff': 14, 'decay': -2, 'release': -28, 'resonance': 8, 'reverb': -44},
    82: {'attack': -12, 'color': -36, 'cutoff': -8, 'decay': 14, 'release': 46, 'resonance': 16, 'sustain': -16},
    83: {'attack': 12, 'color': 24, 'cutoff': -20, 'release': -6, 'resonance': -16, 'reverb': -33, 'sustain': -48},
    84: {'attack': 32, 'color': 12, 'cutoff': 8, 'decay': 26, 'release': -22, 'resonance': 24, 'reverb': -48, 'sustain': 16},
    85: {'attack': 12, 'color': -36, 'cutoff': -44, 'decay': 22, 'release': 21, 'resonance': -8, 'sustain': 32},
    86: {'attack': -4, 'cutoff': 10, 'decay': 8, 'release': -3, 'resonance': -24, 'reverb': -33},
    87: {'attack': 12, 'color': 12, 'cutoff': 18, 'decay': 20, 'octave': 1, 'release': -29, 'resonance': -24, 'reverb': -50},
    88: {'color': -24, 'cutoff': 17, 'decay': -8, 'release': -6, 'resonance': -8},
    89: {'attack': 32, 'color': -24, 'cutoff': -2, 'decay': 34, 'release': 8, 'resonance': -16, 'sustain': 16},
    90: {'attack': 12, 'color': -36, 'decay': 6, 'release': -10, 'resonance': -24},
    91: {'attack': -12, 'color': 24, 'cutoff': -35, 'decay': -2, 'release': 8, 'resonance': 24, 'sustain': 16},
    92: {'color': -36, 'cutoff': -24, 'decay': 18, 'release': 14, 'resonance': -16, 'sustain': 16},
    93: {'attack': 44, 'cutoff': -44, 'decay': 14, 'resonance': -16, 'sustain': -16},
    94: {'attack': 12, 'color': -36, 'cutoff': 25, 'decay': 26, 'release': 8},
    95: {'attack': 24, 'color': -12, 'cutoff': -16, 'decay': 14, 'release': 8, 'resonance': 24},
    96: {'attack': 32, 'color': -36, 'cutoff': -5, 'decay': 46, 'octave': -2, 'release': 6, 'resonance': 24, 'sustain': -16},
    97: {'attack': 12, 'color': 12, 'cutoff': 20, 'decay': -8, 'release': 8, 'resonance': -16, 'sustain': 16},
    98: {'attack': 4, 'color': 24, 'cutoff': 21, 'octave': -1, 'release': -14},
    99: {'attack': 24, 'color': -36, 'cutoff': 26, 'decay': 40, 'release': -8, 'resonance': -8, 'sustain': 32},
    100: {'attack': 24, 'cutoff': -8, 'decay': 10, 'release': 8, 'resonance': -8},
    101: {'attack': 36, 'color': 12, 'cutoff': -17, 'decay': -6, 'resonance': -24, 'sustain': 16},
    102: {'attack': 44, 'cutoff': -15, 'decay': 24, 'release': 22, 'resonance': 24, 'sustain': -48},
    103: {'attack': 12, 'color': -24, 'cutoff': -15, 'decay': 40, 'release': 2, 'resonance': -8},
    104: {'attack': 16, 'color': -12, 'cutoff': -39, 'decay': 2, 'resonance': 16, 'sustain': 16},
    105: {'color': 24, 'cutoff': -19, 'decay': 16, 'release': 6, 'resonance': 24},
    106: {'attack': 12, 'cutoff': -31, 'decay': 30, 'release': 2, 'resonance': -24, 'sustain': -16},
    107: {'attack': -12, 'color': -36, 'cutoff': -11, 'decay': 16, 'release': -6},
    108: {'cutoff': -54, 'decay': -8, 'release': -8, 'resonance': -16, 'sustain': -16},
    109: {'cutoff': 19, 'decay': 14, 'octave': 1, 'release': 2, 'resonance': 24, 'sustain': -16},
    110: {'attack': 44, 'color': -24, 'cutoff': 12, 'decay': -2, 'release': -14, 'sustain': -16},
    111: {'attack': 12, 'cutoff': -5, 'decay': 16, 'release': -8, 'resonance': -8, 'sustain': -16},
    112: {'attack': 8, 'color': -24, 'cutoff': 4, 'decay': 14, 'octave': -2},
    113: {'release': 6},
    114: {'attack': 12, 'cutoff': -13, 'decay': 12, 'release': -8, 'resonance': -16, 'sustain': -16},
    115: {'cutoff': -34, 'decay': -8, 'release': 8, 'resonance': -24, 'sustain': -16},
    116: {'cutoff': -31, 'decay': 8, 'octave': -2, 'resonance': -16, 'sustain': -48},
    117: {'attack': -8, 'cutoff': 25, 'decay': -4, 'octave': -1, 'release': 2, 'resonance': 24},
    118: {'attack': 12, 'cutoff': -15, 'decay': 12, 'octave': -1, 'release': -2, 'resonance': -24, 'sustain': -48},
    119: {'attack': 12, 'color': -24, 'cutoff': 20, 'decay': -14, 'octave': 3, 'resonance': 24, 'sustain': 16},
    120: {'attack': 12, 'cutoff': -10, 'decay': -8},
    121: {'cutoff': -10, 'decay': -8},
    122: {'cutoff': -10, 'sustain': -16},
    123: {'attack': 12, 'cutoff': -10, 'decay': 8},
    124: {'attack': 12, 'decay': 8, 'sustain': -16},
    125: {'attack': 12, 'cutoff': 10, 'sustain': -16},
    126: {'cutoff': -10, 'sustain': 16},
    127: {'attack': -20, 'color': 12, 'cutoff': -15, 'decay': 22, 'octave': -1, 'resonance': 24},
}
# fit: end

KNOBS = {"decay": ("env1", "decay"), "attack": ("env1", "attack"), "release": ("env1", "release"),
         "sustain": ("env1", "sustain"), "cutoff": ("filter1", "cutoff"),
         "resonance": ("filter1", "resonance"), "color": ("osc1", "color")}


def fitted(p, fit):
    p = copy.deepcopy(p)
    for knob, step in fit.items():
        if knob == "octave":
            p["transpose"] = p.get("transpose", MELODIC["transpose"]) + 12 * step
        elif knob == "reverb":
            p["reverbSend"] = max(0, min(128, p.get("reverbSend", 0) + step))
        else:
            part, key = KNOBS[knob]
            p[part] = {**p[part], key: max(0, min(127, p[part].get(key, 0) + step))}
            if knob == "decay" and "env2" in p:  # the filter's sweep follows the amplitude
                p["env2"] = {**p["env2"], "decay": max(0, min(127, p["env2"]["decay"] + step))}
    return p


# Per-kit adjustments found by scripts/gm-fit --drums: "unit.key" moves a parameter byte by that
# many steps; "note>unit.key" adds a note entry of that amount (64 + step) after the velocity
# entries, so that a kit's notes differ by more than their pitch. scripts/gm-fit rewrites the
# lines between the markers.
# drum fit: begin
DRUM_FIT = {
    'bells': {'env1.decay': -12, 'filter1.cutoff': 2, 'note>env1.decay': 12, 'note>filter1.cutoff': 12, 'note>osc1.coarse': 16, 'note>osc2.gain': 16, 'osc2.color': -48, 'osc2.gain': -24, 'transpose': 5},
    'cymbals': {'env1.attack': 8, 'env1.decay': -6, 'env1.sustain': 24, 'filter1.cutoff': -11, 'filter1.resonance': 48, 'note>env1.decay': 12, 'note>filter1.resonance': 16, 'note>osc1.coarse': -32, 'note>osc2.gain': 16, 'osc1.color': 16, 'osc1.gain': -24, 'osc2.gain': 24, 'osc3.gain': -24, 'reverbSend': 8},
    'hand drums': {'filter1.cutoff': 8, 'filter1.resonance': 16, 'note>filter1.cutoff': -12, 'note>osc1.gain': 16, 'osc1.color': -32, 'osc2.color': -16, 'osc2.gain': 24},
    'hats': {'env1.decay': 6, 'env1.sustain': 24, 'filter1.cutoff': 8, 'filter1.resonance': 80, 'note>env1.decay': -24, 'note>filter1.cutoff': -12, 'note>filter1.resonance': 32, 'osc1.color': -16, 'reverbSend': -32},
    'kick': {'env1.decay': -6, 'filter1.cutoff': 14, 'note>filter1.cutoff': -24, 'note>filter1.resonance': -16, 'note>osc2.gain': -16, 'osc1.gain': -24, 'reverbSend': 8, 'transpose': 5},
    'percussion': {'env1.attack': 8, 'env1.decay': 15, 'env1.sustain': -24, 'filter1.cutoff': -2, 'filter1.resonance': 64, 'note>filter1.cutoff': -12, 'note>filter1.resonance': 32, 'note>osc1.coarse': 16, 'note>osc1.gain': 16, 'note>osc2.gain': -16, 'osc1.color': -32, 'osc1.gain': 48, 'osc2.color': -32, 'osc2.gain': -24, 'reverbSend': 16, 'transpose': 5},
    'shakers': {'env1.attack': 24, 'env1.decay': 6, 'env1.sustain': -24, 'filter1.cutoff': -15, 'filter1.resonance': 32, 'note>filter1.cutoff': -12, 'note>filter1.resonance': 48, 'note>osc1.coarse': 16, 'note>osc1.gain': -16, 'osc1.color': -32, 'osc1.gain': 48, 'reverbSend': 32},
    'snare': {'env1.decay': 6, 'note>filter1.resonance': 16, 'note>osc1.coarse': -16, 'note>osc2.gain': 16, 'osc1.color': -16, 'osc1.gain': -24, 'osc2.color': -16, 'reverbSend': -8, 'transpose': 5},
    'toms': {'filter1.cutoff': 8, 'filter1.resonance': -16, 'note>env1.decay': -12, 'note>osc2.gain': -16, 'osc1.color': -16, 'osc2.gain': -48},
}
# drum fit: end


def kit_fitted(p, fit):
    p = copy.deepcopy(p)
    for knob, step in fit.items():
        if knob.startswith("note>"):
            amount = max(0, min(127, 64 + step))
            dests = [knob[5:]] + (["env1.release"] if knob == "note>env1.decay" else [])
            p["late_mods"] = p.get("late_mods", []) + [("note", amount, d) for d in dests]
        elif "." in knob:
            part, key = knob.split(".")
            # A hit's tail is mostly its release (drum notes are short): both move together.
            keys = [key] + (["release"] if knob == "env1.decay" else [])
            p[part] = {**p.get(part, {}), **{k: max(0, min(127, p.get(part, {}).get(k, 0) + step))
                                            for k in keys}}
        else:
            p[knob] = max(0, min(127, p.get(knob, 0) + step))
    return p


def kit_makeup(p, group):
    """A kit louder than its volume allows (a narrow band of noise) takes the rest from its
    channel compressor's output gain, set so that it never compresses."""
    want = trimmed(p["level"], group)
    if want <= 98:
        return p
    steps = min(64, math.ceil(16 * math.log2(want / 98)))  # output gain: 16 steps an octave
    return {**p, "level": p["level"] / 2 ** (steps / 16),
            "compressor": {"detector": "Peak", "autoGain": 0, "threshold": 128, "ratio": 0,
                           "outputGain": 64 + steps}}


def value(v):
    if isinstance(v, str):
        return f'"{v}"'
    if isinstance(v, dict):
        return "{ " + ", ".join(f"{k} = {value(x)}" for k, x in v.items()) + " }"
    return str(v)


def emit(lines, header, key, p, melodic):
    p = dict(p, key=key[1])
    apply_level(p)
    del p["key"]
    lines.append(header)
    lines.append(f"{key[0]} = {value(key[1])}")
    lines.append(f'name = "{p.pop("name")}"' if "name" in p else f'name = "{key[1]} kit"')
    level = p["level"]
    mods = p.pop("mods", []) + p.pop("extra_mods", [])
    late = p.pop("late_mods", [])
    oscs = [o for o in ("osc1", "osc2", "osc3")
            if o in p and p[o]["mode"] not in ("Noise",)] if melodic else []
    if melodic:
        p.setdefault("transpose", MELODIC["transpose"])
        p.setdefault("lfo2", MELODIC["lfo2"])
    p["env1"] = {**p["env1"], "gain": MELODIC["env1.gain"]}
    entries = mods + common_mods(p, oscs, melodic) + late
    del p["level"]
    order = ["polyphony", "retriggerMode", "transpose", "pan", "osc1", "osc2", "osc3",
             "filter1", "distortion", "env1", "env2", "lfo1", "lfo2"]
    for k in sorted(p, key=lambda k: order.index(k) if k in order else len(order)):
        lines.append(f"{k} = {value(p[k])}")
    lines.append(f"volume = 0  # the gain stream (controller7) sets it: {level} x stream / 100")
    lines.append("mod = [")
    for s, a, d in entries:
        lines.append(f'  {{ source = "{s}", amount = {a}, destination = "{d}" }},')
    lines.append("]")
    lines.append("")


def bank_lines(fit, drum_fit=None):
    drum_fit = DRUM_FIT if drum_fit is None else drum_fit
    lines = [
        "# The General MIDI bank: a patch for each of the 128 General MIDI programs, eight to a",
        "# family, and a kit patch for each group of drum notes. Generated by",
        "# data/banks/gen-gm-bank.py from one template per family; edit the script, not this file.",
        "# The modulation entries at the end of each patch read the controller streams that the",
        "# MIDI import writes for General MIDI files: velocity, volume and expression, pan, reverb",
        "# and chorus sends, pitch bend and the modulation wheel (docs/song-format.md).",
        "",
        "[globals]",
        'reverb = { decayTime = 60, brightness = 72, lowCut = 20, inputLevel = 72 }',
        "# A peak limiter at -3 dBFS: dense arrangements stay clear of the converter's limit.",
        'compressor = { detector = "Peak", stereo = 1, autoGain = 0, lookahead = 2, '
        'threshold = 83, ratio = 128, attackTime = 0, releaseTime = 96, outputGain = 64 }',
        "# The chorus that controller 93 sends to (controller6 on delaySend).",
        f"delay = {value(CHORUS_DELAY)}",
        "",
    ]
    program = 0
    for family, patches in FAMILIES:
        assert len(patches) == 8, family
        lines.append(f"# --- {family} (programs {program} to {program + 7}) ---")
        lines.append("")
        for p in patches:
            emit(lines, "[[patch]]", ("program", program), fitted(p, fit.get(program, {})), True)
            program += 1
    lines.append("# --- drum kits (MIDI channel 10) ---")
    lines.append("")
    for group, p in KITS:
        emit(lines, "[[drum]]", ("group", group),
             kit_makeup(kit_fitted(p, drum_fit.get(group, {})), group), False)
    return lines


def main():
    out = pathlib.Path(__file__).resolve().parent / "gm.toml"
    out.write_text("\n".join(bank_lines(FIT)))


if __name__ == "__main__":
    main()
