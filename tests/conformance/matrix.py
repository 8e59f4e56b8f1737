"""The conformance matrix: one table of streams as encoders make them, each checked on every
path of the library, the tool and the Python package against one reference, ffmpeg's own
decode of the elementary stream the cell was muxed from.

A cell is one choice on each axis:
  groups   H.264 closed groups (IDR key frames), H.264 open groups (I frames with a recovery
           point, no IDR after the first), MPEG-4 closed groups, MPEG-4 open groups (B-VOPs
           after a key frame that refer to the group before it)
  bframes  two B frames between references, or none
  sound    8 kHz mu-law sound as long as the video (the muxer writes a picture before the
           sound block of the same time, so the last record is sound), or no sound
  format   std, avs, new
  damage   clean, or one frame of the third group overwritten from its start: one in its
           middle ("damaged"), or, in B-frame cells, the second after its key frame, so
           that the frames right after the key frame are lost ("damaged-early")
Open groups need B frames: x264 turns open-gop off without them, and MPEG-4 groups without
B-VOPs have no picture that refers back. The open x no-B cells would repeat the closed
ones; the table leaves them out.

This file is the table (CELLS), the faults known to fail some of its checks (KNOWN_FAULTS),
the stream generation with its reference, and the comparison rules both test programs use:
  python3 matrix.py generate WZTOOL DIR    streams, references and DIR/cells.tsv
  python3 matrix.py groups                 the elementary streams, one ctest entry each
The C++ test (c_paths_test.cpp) reads DIR/cells.tsv, so it needs no Python: the Windows
stage runs it under wine on the streams a Linux build generated.
"""
from __future__ import annotations

import dataclasses
import hashlib
import json
import pathlib
import subprocess
import sys
from typing import Optional

FRAME_RATE = 25
FRAME_US = 1_000_000 // FRAME_RATE
SECONDS = 3
WIDTH, HEIGHT = 176, 144
GROUP_PICTURES = 12
SOUND_RATE = 8000
SOUND_BLOCK_US = 40_000

GROUPS = ("h264-closed", "h264-open", "mpeg4-closed", "mpeg4-open")
BFRAMES = ("b", "nob")
SOUND = ("sound", "mute")
FORMATS = ("std", "avs", "new")
DAMAGE = ("clean", "damaged", "damaged-early")

# The range every cell's clips are cut to: from inside the second group to a B picture of
# the fourth or fifth.
CLIP_FROM_US = 600_000
CLIP_TO_US = 2_000_000
# The group whose frame the damaged cells lose: the one holding this picture.
DAMAGED_GROUP_PICTURE = 36

# The checks of one cell, by path. c_* run in the C++ test, the others in pytest.
C_PATHS = ("c_playback", "c_index", "c_index_chunks", "c_timeline", "c_seek")
PATHS = C_PATHS + ("pictures", "picture_at", "sound", "index", "snapshot", "convert", "extract",
                   "gstreamer")


@dataclasses.dataclass(frozen=True)
class Cell:
    groups: str
    bframes: str
    sound: str
    format: str
    damage: str

    @property
    def name(self) -> str:
        return f"{self.groups}-{self.bframes}-{self.sound}-{self.format}-{self.damage}"

    @property
    def video(self) -> str:
        """The elementary stream's name: cells that differ in format, sound or damage share it."""
        return f"{self.groups}-{self.bframes}"

    @property
    def codec(self) -> str:
        return self.groups.split("-")[0]

    @property
    def open_groups(self) -> bool:
        return self.groups.endswith("-open")


CELLS = [Cell(g, b, s, f, d) for g in GROUPS for b in BFRAMES for s in SOUND for f in FORMATS
         for d in DAMAGE if not (g.endswith("-open") and b == "nob") and
         not (d == "damaged-early" and b == "nob")]


@dataclasses.dataclass(frozen=True)
class Fault:
    name: str
    seen: str        # where it was reported
    what: str
    paths: tuple     # the checks it fails
    applies: object  # Cell -> bool


def _b(cell):
    return cell.bframes == "b"


# Faults of the library and the tool that fail checks of this table, each with where it was
# reported; a check of a cell is expected to fail while a fault here applies to it. Once a
# fault is mended the checks it marked pass (the C++ test prints them, pytest reports them
# as XPASS) and its entry goes.
KNOWN_FAULTS = [
]


def faults_of(cell: Cell, path: str) -> list:
    return [f for f in KNOWN_FAULTS if path in f.paths and f.applies(cell)]


# --- generation -------------------------------------------------------------------------------

def _run(*args, **kw) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, **kw)


# One encoder thread: with more, both encoders cut pictures into slices (and x264 also places
# frames) by the machine's core count, and the cells' streams, their damage and the verdicts
# would differ from machine to machine.
ONE_THREAD = ["-threads", "1"]


def _encoder(video: str) -> list:
    groups, bframes = video.rsplit("-", 1)
    codec, kind = groups.split("-")
    b = bframes == "b"
    if codec == "h264":
        # Fixed groups of 12 (no scene cuts), B frames in every gap (no adaptive choice) and
        # none of them a reference, so that a lost B frame costs one picture.
        params = f"bframes={2 if b else 0}:b-adapt=0:b-pyramid=none"
        if kind == "open":
            params += ":open-gop=1"
        return [*ONE_THREAD, "-c:v", "libx264", "-g", str(GROUP_PICTURES),
                "-keyint_min", str(GROUP_PICTURES), "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                "-x264-params", params, "-f", "h264"]
    args = [*ONE_THREAD, "-c:v", "mpeg4", "-g", str(GROUP_PICTURES), "-bf", "2" if b else "0",
            "-sc_threshold", "1000000000", "-f", "m4v"]
    if kind == "closed":
        args[-2:-2] = ["-flags", "+cgop"]
    return args


def _decoder_args(codec: str) -> list:
    # Our MPEG-4 decoder computes xvidcore's inverse DCT: libavcodec's own differs in the
    # last bit. H.264 is libavcodec on both sides.
    return ["-idct", "xvid"] if codec == "mpeg4" else []


def _frame_types(es: bytes, codec: str, packets: list) -> str:
    """The coding type (I, P, B) of each packet in decode order, from its slice or VOP header."""
    types = []
    for p in packets:
        data = es[p["pos"]:p["pos"] + p["size"]]
        kind = "?"
        at = 0
        while True:
            at = data.find(b"\x00\x00\x01", at)
            if at < 0 or at + 4 >= len(data):
                break
            code = data[at + 3]
            if codec == "mpeg4" and code == 0xB6:
                kind = "IPBS"[data[at + 4] >> 6]
                break
            if codec == "h264" and code & 0x1F in (1, 5):
                bits = "".join(f"{byte:08b}" for byte in data[at + 4:at + 12])
                pos = 0
                values = []
                for _ in range(2):  # first_mb_in_slice, slice_type: ue(v) each
                    zeros = 0
                    while bits[pos] == "0":
                        zeros += 1
                        pos += 1
                    values.append(int(bits[pos:pos + zeros + 1], 2) - 1)
                    pos += zeros + 1
                kind = "PBI"[values[1] % 5] if values[1] % 5 < 3 else "?"
                break
            at += 3
        types.append(kind)
    return "".join(types)


@dataclasses.dataclass
class Reference:
    """ffmpeg's decode of one elementary stream, in display order."""
    times_us: list       # each picture's time
    md5: list            # of its I420 bytes
    types: str           # I, P or B
    keys: list           # display indexes of the key frames
    decode_types: str    # the frames' types in decode order
    decode_keys: list    # decode indexes of the key frames
    decode_pos: list     # each frame's first byte in the elementary stream
    decode_size: list    # and its length
    # md5 of the same pictures decoded by libavcodec's own inverse DCT, which GStreamer's
    # gst-libav decoder uses (MPEG-4; the same as md5 for H.264)
    lavc_md5: list

    @property
    def span_us(self) -> int:
        return self.times_us[-1] + FRAME_US

    def save(self, path: pathlib.Path) -> None:
        path.write_text(json.dumps(dataclasses.asdict(self)))

    @classmethod
    def load(cls, path: pathlib.Path) -> "Reference":
        return cls(**json.loads(path.read_text()))


def _make_video(video: str, folder: pathlib.Path) -> Reference:
    codec = video.split("-")[0]
    es_path = folder / f"{video}.es"
    _run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc=size={WIDTH}x{HEIGHT}:rate={FRAME_RATE}", "-t", SECONDS, *_encoder(video),
         es_path)
    def framemd5(*decoder_args) -> list:
        out = _run("ffmpeg", "-v", "error", *decoder_args, "-i", es_path, "-f", "framemd5", "-",
                   text=True).stdout
        return [line.split(",") for line in out.splitlines() if line and not line.startswith("#")]
    rows = framemd5(*_decoder_args(codec))
    lavc_rows = framemd5() if _decoder_args(codec) else rows
    def probe(what: str, entries: str) -> list:
        out = _run("ffprobe", "-v", "error", f"-show_{what}", "-show_entries", entries, "-of",
                   "json", es_path, text=True).stdout
        return json.loads(out)[what]
    frames = probe("frames", "frame=pict_type,key_frame")
    packets = probe("packets", "packet=pos,size,flags")
    for p in packets:
        p["pos"], p["size"] = int(p["pos"]), int(p["size"])
    # The pictures as RGB, for the snapshots (PNG files of the tool).
    _run("ffmpeg", "-v", "error", "-y", *_decoder_args(codec), "-i", es_path, "-f", "rawvideo",
         "-pix_fmt", "rgb24", folder / f"{video}.rgb")
    ref = Reference(times_us=[int(r[2]) * FRAME_US for r in rows], md5=[r[5].strip() for r in rows],
                    types="".join(f["pict_type"] for f in frames),
                    keys=[i for i, f in enumerate(frames) if f["key_frame"] == 1],
                    decode_types=_frame_types(es_path.read_bytes(), codec, packets),
                    decode_keys=[i for i, p in enumerate(packets) if p["flags"].startswith("K")],
                    decode_pos=[p["pos"] for p in packets],
                    decode_size=[p["size"] for p in packets],
                    lavc_md5=[r[5].strip() for r in lavc_rows])
    assert len(ref.md5) == SECONDS * FRAME_RATE == len(ref.types) == len(ref.decode_types), video
    assert len(set(ref.md5)) == len(ref.md5), f"{video}: two pictures alike"
    assert ref.times_us == [i * FRAME_US for i in range(len(ref.md5))], video
    ref.save(folder / f"{video}.json")
    return ref


@dataclasses.dataclass
class Damage:
    """Where a damaged cell lost its frame, and the pictures that may differ for it."""
    offset: int          # the overwritten frame's first byte in the stream
    decode_index: int    # the lost frame among the video frames
    kind: str            # its coding type
    window_us: tuple     # [from, to): pictures here may be lost or differ
    lost_sound_blocks: int  # the sound block before the frame, rejected with it


def damaged_frame(cell: Cell, ref: Reference) -> tuple:
    """The decode index of the frame a damaged cell has overwritten and the window of the
    pictures that may be lost or differ for it. The formats reject the frame before a damaged
    one (its end is not followed by a frame start) and the first video frame after it (out of
    sequence), so the frame is chosen with non-key frames on both sides: the second B frame
    after the group's first P (past an open group's leading B frames), or the second P after
    the key frame without B frames. Its group may lose every picture after the key frame; in
    open groups the next group's leading pictures refer to it too."""
    group = max(i for i, k in enumerate(ref.keys) if k <= DAMAGED_GROUP_PICTURE)
    start = ref.decode_keys[group]
    # An open group's leading pictures (the B frames decoded right after its key frame) are
    # shown before it: when the damage takes them, the window opens with them.
    leading = 0
    if cell.open_groups:
        while ref.decode_types[start + 1 + leading] == "B":
            leading += 1
    if cell.damage == "damaged-early":
        index = start + 2
    elif _b(cell):
        first_p = ref.decode_types.index("P", start + 1)
        index = ref.decode_types.index("B", ref.decode_types.index("B", first_p) + 1)
    else:
        index = start + 2
    assert ref.decode_types[index - 1] != "I" and ref.decode_types[index + 1] != "I", cell.name
    to = group + (2 if cell.open_groups else 1)
    end = ref.times_us[ref.keys[to]] if to < len(ref.keys) else ref.span_us
    begin = ref.times_us[ref.keys[group]]
    if index - 1 <= start + leading:
        begin -= leading * FRAME_US
    return index, (begin, end)


def _records(wztool, path) -> list:
    out = _run(wztool, "probe", path, "--json", text=True).stdout
    return [json.loads(line) for line in out.splitlines() if '"record"' in line]


_FRAME_START = {"std": b"WZAV", "avs": b"AVE0", "new": b"\x00\x00\x01"}


def _damage(cell: Cell, ref: Reference, es: bytes, path: pathlib.Path) -> Damage:
    index, window = damaged_frame(cell, ref)
    packet = es[ref.decode_pos[index]:ref.decode_pos[index] + ref.decode_size[index]]
    data = bytearray(path.read_bytes())
    # The frame is found by its payload, the access unit or VOP as the encoder wrote it, and
    # overwritten from its first header byte to its payload's end with bytes that hold no
    # start code nor either magic.
    payload = data.find(packet)
    assert payload > 0 and data.count(packet) == 1, f"{cell.name}: frame {index} not found once"
    start = data.rfind(_FRAME_START[cell.format], max(0, payload - 32), payload)
    assert start >= 0, cell.name
    end = payload + len(packet)
    data[start:end] = bytes(0x55 ^ (i * 7 & 0x7F) | 0x80 for i in range(end - start))
    path.write_bytes(bytes(data))
    return Damage(offset=start, decode_index=index, kind=ref.decode_types[index], window_us=window,
                  lost_sound_blocks=0)


def _make_cell(cell: Cell, ref: Reference, wztool, folder: pathlib.Path) -> Optional[Damage]:
    path = folder / f"{cell.name}.wz"
    audio = ["--audio", folder / "sound.wav", "--audio-codec", "ulaw"] \
        if cell.sound == "sound" else []
    _run(wztool, "mux", "--format", cell.format, "--video", folder / f"{cell.video}.es", *audio,
         path)
    if cell.sound == "sound":
        assert _records(wztool, path)[-1]["kind"] == "audio", cell.name
    if cell.damage == "clean":
        return None
    records = [r["kind"] for r in _records(wztool, path)]
    damage = _damage(cell, ref, (folder / f"{cell.video}.es").read_bytes(), path)
    at = [i for i, kind in enumerate(records) if kind == "video"][damage.decode_index]
    damage.lost_sound_blocks = int(records[at - 1] == "audio")
    return damage


def sound_bytes(cell: Cell, damage: Optional[Damage]) -> int:
    """The PCM a full decode delivers: 16-bit samples, less the blocks the damage took."""
    if cell.sound != "sound":
        return 0
    blocks = SECONDS * 1_000_000 // SOUND_BLOCK_US - (damage.lost_sound_blocks if damage else 0)
    return blocks * SOUND_BLOCK_US * SOUND_RATE // 1_000_000 * 2


def generate(wztool, folder: pathlib.Path) -> None:
    """Every cell's stream and reference into folder, with the table for the C++ test."""
    folder.mkdir(parents=True, exist_ok=True)
    _run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         f"sine=frequency=440:sample_rate={SOUND_RATE}", "-t", SECONDS, "-ac", "1", "-c:a",
         "pcm_s16le", folder / "sound.wav")
    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(4) as pool:
        videos = sorted({c.video for c in CELLS})
        refs = dict(zip(videos, pool.map(lambda v: _make_video(v, folder), videos)))
        damages = list(pool.map(lambda c: _make_cell(c, refs[c.video], wztool, folder), CELLS))
    lines = []
    for cell, damage in zip(CELLS, damages):
        window = damage.window_us if damage else (0, 0)
        if damage:
            (folder / f"{cell.name}.damage.json").write_text(json.dumps(dataclasses.asdict(damage)))
        lines.append("\t".join([
            cell.name, f"{cell.name}.wz", f"{cell.video}.json",
            str(sound_bytes(cell, damage)), str(window[0]), str(window[1]),
            *(",".join(f.name for f in faults_of(cell, path)) or "-" for path in C_PATHS)]))
    (folder / "cells.tsv").write_text(
        "# cell stream reference sound_bytes window_from_us window_to_us, then the known faults of "
        + " ".join(C_PATHS) + " ('-': none)\n"
        + "\n".join(lines) + "\n")
    # The C++ test reads the reference as plain lines: time_us md5 key.
    for video, ref in refs.items():
        keys = set(ref.keys)
        (folder / f"{video}.ref").write_text("".join(
            f"{t} {m} {1 if i in keys else 0}\n"
            for i, (t, m) in enumerate(zip(ref.times_us, ref.md5))))


# --- comparison rules -------------------------------------------------------------------------

def compare_timed(got: list, ref: Reference, window: tuple, first_us: int = 0,
                  last_us: Optional[int] = None) -> list:
    """Faults of pictures [(time_us, md5)] against the reference pictures with times in
    [first_us, last_us]: outside the damage window every one, exactly, at its time; inside
    it some may be lost or differ, but a picture that is one of the reference's shows at its
    time (or repeats the picture before it: a decoder's concealment of a frame whose
    reference was lost), and times rise. An empty list when they agree."""
    last_us = ref.times_us[-1] if last_us is None else last_us
    want = [(t, m) for t, m in zip(ref.times_us, ref.md5) if first_us <= t <= last_us]
    faults = []
    times = [t for t, _ in got]
    if times != sorted(set(times)):
        faults.append(f"times do not rise: {_us_list(times)}")
    inside = lambda t: window[0] <= t < window[1]
    outside_got = [(t, m) for t, m in got if not inside(t)]
    outside_want = [(t, m) for t, m in want if not inside(t)]
    if outside_got != outside_want:
        faults.append(_diff(outside_got, outside_want, ref))
    by_md5 = dict((m, t) for t, m in zip(ref.times_us, ref.md5))
    for i, (t, m) in enumerate(got):
        repeat = i > 0 and got[i - 1][1] == m
        if inside(t) and m in by_md5 and by_md5[m] != t and not repeat:
            faults.append(f"picture of {by_md5[m] / 1e6:.2f} s labelled {t / 1e6:.2f} s")
        if inside(t) and t not in ref.times_us:
            faults.append(f"a picture at {t / 1e6:.3f} s, off the frame grid")
    return faults


def compare_sequence(got: list, ref: Reference, window: tuple, first_us: int = 0,
                     last_us: Optional[int] = None, ordered: bool = True) -> list:
    """The same rules for pictures without times [md5] (an extracted stream): the reference's
    pictures before the window, then some of its pictures (in their order unless ordered is
    False: ffmpeg's own decode of the frames a damaged group kept may put them out of order
    and repeat one), then those after it."""
    last_us = ref.times_us[-1] if last_us is None else last_us
    want = [(t, m) for t, m in zip(ref.times_us, ref.md5) if first_us <= t <= last_us]
    damaged = window[1] > window[0]
    before = [m for t, m in want if t < window[0]] if damaged else [m for _, m in want]
    after = [m for t, m in want if t >= window[1]] if window[1] > window[0] else []
    middle_want = [m for t, m in want if window[0] <= t < window[1]]
    if got[:len(before)] != before or (after and got[len(got) - len(after):] != after) or \
            len(got) < len(before) + len(after):
        times = dict((m, t) for t, m in zip(ref.times_us, ref.md5))
        return [f"{len(got)} pictures, expected {len(want)}"
                + (f" ({len(before)} + up to {len(middle_want)} + {len(after)})" if after else "")
                + "; got " + _us_list([times.get(m, -1) for m in got])]
    middle = got[len(before):len(got) - len(after)]
    positions = [middle_want.index(m) for m in middle if m in middle_want]
    if (ordered and positions != sorted(set(positions))) or len(middle) > len(middle_want):
        return [f"damaged group: {len(middle)} pictures out of order or more than "
                f"{len(middle_want)}"]
    return []


def _us_list(times: list) -> str:
    return "[" + " ".join("?" if t < 0 else f"{t / 1e6:.2f}" for t in times) + "]"


def _diff(got: list, want: list, ref: Reference) -> str:
    times = dict((m, t) for t, m in zip(ref.times_us, ref.md5))
    gs, ws = set(got), set(want)
    lost = sorted(t for t, m in ws - gs)
    extra = sorted(gs - ws)
    described = [f"{t / 1e6:.2f}s" + (f"(picture of {times[m] / 1e6:.2f}s)" if m in times
                                       else "(unknown picture)") for t, m in extra]
    return (f"{len(got)} pictures, expected {len(want)}; missing {_us_list(lost)}; "
            f"unexpected {' '.join(described) or '[]'}")


def md5(data: bytes) -> str:
    return hashlib.md5(data).hexdigest()


def main(argv: list) -> int:
    if len(argv) == 3 and argv[0] == "generate":
        generate(argv[1], pathlib.Path(argv[2]))
        return 0
    if argv == ["groups"]:
        print(";".join(sorted({c.video for c in CELLS})))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
