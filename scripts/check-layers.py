#!/usr/bin/env python3
"""Fails when a quoted #include crosses a floor upwards or sideways.

Each folder belongs to a floor; a file may include headers of its own group or of a lower floor.
Each build of the engine keeps its own passes in synth/full or synth/compact, whose subfolders
stand on the floors of the units they serve and may include those units' groups; nothing else in
synth/ includes a build's headers, and the two builds never include each other.
The public headers in include/kestrune sit below everything and include nothing else of the
project. Some groups may reach only a few others (the plugin and the SDK see the public API, the
shared layouts, the song image format and the song-source library, and no more). The song tool's
rooms (one folder per command) stand apart: none includes a sibling, and only the command line
that dispatches to them includes them all. The tools, the plugin and the SDK reach the engine and
the sequencer through the public API alone.

    scripts/check-layers.py [ROOT]
"""
import pathlib
import re
import sys

# (group, floor): the longest prefix of a file's path names its group. Rooms share a floor, so a
# room including a sibling points sideways and is refused.
FLOORS = [
    ("include/kestrune", 0),
    ("synth/core", 1),
    ("synth/dsp", 2),
    ("synth/effects", 3),
    ("synth/speech", 3),
    ("synth", 4),
    ("synth/full/dsp", 2),
    ("synth/full/effects", 3),
    ("synth/full", 4),
    ("synth/compact/dsp", 2),
    ("synth/compact/effects", 3),
    ("synth/compact", 4),
    ("song", 5),
    ("data", 5),
    ("audio", 5),
    ("songsrc", 6),
    ("tools", 7),
    ("tools/build", 8),
    ("tools/info", 8),
    ("tools/play", 8),
    ("tools/render", 8),
    ("tools/song_tool.cpp", 9),
    ("plugin", 7),
    ("sdk", 7),
    ("app", 7),
    ("tests/support", 8),
    ("tests", 9),
    ("bench", 9),
]
# Groups that may include from the listed groups (besides their own) and nowhere else.
ONLY = {
    "include/kestrune": set(),
    "plugin": {"include/kestrune", "synth/core", "song", "songsrc"},
    "sdk": {"include/kestrune", "synth/core", "song", "songsrc"},
}
# Folders whose files reach the engine and the sequencer only through include/kestrune: of the
# internals below they may include the shared layouts and the song image format, nothing else.
THROUGH_API = ("tools", "plugin", "sdk", "bench")
INTERNALS = ("synth", "song")
OPEN_INTERNALS = ("synth/core/", "song/song_image.h")
# Benchmarks of a single pass that has no public face (docs/architecture.md says why each stays).
UNIT_BENCHES = {"bench/voice_bench.cpp"}
# The folders of each build's own passes.
BUILDS = ("synth/full", "synth/compact")
SOURCES = ("*.h", "*.hpp", "*.cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def group_of(path):
    best = None
    for name, floor in FLOORS:
        if path == name or path.startswith(name + "/"):
            if best is None or len(name) > len(best[0]):
                best = (name, floor)
    return best


def top_folder(path):
    return path.split("/", 1)[0]


def past_api(relative, target):
    """True when the file reaches an engine or sequencer internal past the public API."""
    return (
        top_folder(relative) in THROUGH_API
        and relative not in UNIT_BENCHES
        and top_folder(target) in INTERNALS
        and not target.startswith(OPEN_INTERNALS)
    )


def build_of(path):
    return next((b for b in BUILDS if path == b or path.startswith(b + "/")), None)


def extended(group):
    """The shared group a build's folder adds passes to: synth/full/effects extends synth/effects."""
    build = build_of(group)
    return "synth" + group[len(build):] if build else None


def resolve(root, source, name):
    for base in (root, source.parent, root / "tests", root / "include"):
        candidate = base / name
        if candidate.is_file():
            return candidate.resolve().relative_to(root).as_posix()
    return None  # a generated or system header: no arrow in the tree


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    faults = []
    for pattern in SOURCES:
        for source in sorted(root.glob("**/" + pattern)):
            relative = source.relative_to(root).as_posix()
            if relative.startswith(("build", ".git")):
                continue
            own = group_of(relative)
            if own is None:
                continue
            for name in INCLUDE.findall(source.read_text(encoding="utf-8", errors="replace")):
                target = resolve(root, source, name)
                other = group_of(target) if target else None
                if other is None or other[0] == own[0]:
                    continue
                wanted = build_of(target)
                if wanted and relative.startswith("synth/") and build_of(relative) != wanted:
                    faults.append(f"{relative}: includes {target} (only {wanted} reaches its headers)")
                    continue
                if other[0] == extended(own[0]):
                    continue
                if own[0] in ONLY:
                    allowed = other[0] in ONLY[own[0]]
                else:
                    allowed = other[1] < own[1]
                if not allowed:
                    faults.append(f"{relative}: includes {target} ({own[0]} may not reach {other[0]})")
                elif past_api(relative, target):
                    faults.append(f"{relative}: includes {target} ({own[0]} reaches the engine "
                                  "through include/kestrune only)")
    # By file, so that the report reads the same on every file system.
    faults.sort(key=lambda fault: fault.split(":", 1)[0])
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) cross a floor upwards or sideways",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
