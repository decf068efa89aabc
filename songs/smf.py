"""Standard MIDI File writing shared by the song composition scripts."""
import struct


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(items):
    """items: (tick, bytes) sorted by tick; returns an MTrk chunk."""
    data = b""
    last = 0
    for tick, message in items:
        data += vlq(tick - last) + message
        last = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def write(path, tracks, ppq, fmt=None):
    """Writes MTrk chunks as a format 0 (one track) or format 1 file."""
    if fmt is None:
        fmt = 0 if len(tracks) == 1 else 1
    header = b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), ppq)
    with open(path, "wb") as f:
        f.write(header + b"".join(tracks))
