"""Every picture at its time on streams as encoders make them, clean and damaged: pictures()
labels each picture with the index's time for its place (its key frame plus its display
position in the group), picture_at finds the same picture at that time, a damaged group
moves no other group's times and ends nothing early, and sound runs on without going back."""
import re
import subprocess

import numpy as np
import pytest
from PIL import Image

import wzdecode
from conftest import WZTOOL
from made_streams import ENCODINGS, FRAME_RATE, damage, frame_number, make_streams, pattern_number

SECONDS = 6
DAMAGE_EVERY = 20000
PERIOD = 1 / FRAME_RATE


@pytest.fixture(scope="module")
def made(tmp_path_factory):
    folder = tmp_path_factory.mktemp("made")
    streams = {}
    for key, path in make_streams(folder, SECONDS).items():
        streams[key + ("clean",)] = (path, [])
        damaged, blocks = damage(path.read_bytes(), DAMAGE_EVERY)
        out = folder / f"damaged-{path.name}"
        out.write_bytes(damaged)
        streams[key + ("damaged",)] = (out, blocks)
    return streams


CASES = [(e, f, d) for e in ENCODINGS for f in ("std", "avs", "new") for d in ("clean", "damaged")]


def touched_groups(stream, blocks, open_groups):
    """Slots of the key frames whose groups damage may have reached: the groups whose bytes
    it hit; in open groups also two on either side (the pictures shown last in a group follow
    the next key frame in the stream, the next group's first pictures refer to them, and an
    H.264 decoder that lost the order count's thread may give the next group's first
    pictures out of order)."""
    keys = stream.key_frames
    hit = set()
    for slot, key in enumerate(keys):
        end = keys[slot + 1].offset if slot + 1 < len(keys) else float("inf")
        if any(a < end and b > key.offset for a, b in blocks):
            hit.add(slot)
    if not open_groups:
        return hit
    return {s + d for s in hit for d in (-2, -1, 0, 1, 2)}


def slot_of(stream, time):
    slot = 0
    for s, key in enumerate(stream.key_frames):
        if key.time <= time + 1e-9:
            slot = s
    return slot


@pytest.mark.parametrize("case", CASES, ids=["-".join(c) for c in CASES])
def test_every_picture_at_its_time(made, case):
    encoding, fmt, state = case
    path, blocks = made[case]
    with wzdecode.open(made[(encoding, fmt, "clean")][0]) as clean:
        clean_pictures = {p.time: p.to_ndarray().tobytes() for p in clean.pictures()}
        clean_keys = {k.offset: slot for slot, k in enumerate(clean.key_frames)}
        clean_groups = [[t for t in clean_pictures if slot_of(clean, t) == slot]
                        for slot in range(len(clean.key_frames))]
    with wzdecode.open(path) as stream:
        touched = touched_groups(stream, blocks, encoding.endswith("open"))
        keys = stream.key_frames
        # Damage that takes pictures away leaves the timeline's span as it was.
        assert stream.duration == pytest.approx(SECONDS)
        pictures = list(stream.pictures())
        times = [p.time for p in pictures]
        assert times == sorted(set(times)), "times unique and increasing"
        by_group = {}
        for p in pictures:
            slot = slot_of(stream, p.time)
            # Every time is one of the index's: its key frame's plus whole periods.
            n = (p.time - keys[slot].time) / PERIOD
            assert n == pytest.approx(round(n), abs=1e-6)
            if slot not in touched:
                assert frame_number(p) == round(p.time * FRAME_RATE), p.time
                assert clean_pictures.get(p.time) == p.to_ndarray().tobytes(), p.time
            by_group.setdefault(slot, []).append(p.time)
        # A group out of the damage's reach is whole, however late it comes: the pictures the
        # clean stream shows from the same key frame up to its next one. (Not the clean times
        # up to the damaged stream's next key frame: frames lost right after that key frame
        # may be counted before it, moving its time on and leaving empty places at this
        # group's end.)
        for slot in range(len(keys)):
            if slot not in touched:
                expected = sorted(clean_groups[clean_keys[keys[slot].offset]])
                assert by_group.get(slot) == expected, slot
        # picture_at decodes from the key frame on and finds the same picture at its time (in
        # a damaged group, decoded without the pictures before the key frame, the latest one
        # it could decode at or before that time).
        for p in pictures[::10]:
            at = stream.picture_at(p.time)
            if slot_of(stream, p.time) in touched:
                assert at.time <= p.time
            else:
                assert at.time == p.time
                assert at.to_ndarray().tobytes() == p.to_ndarray().tobytes(), p.time


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_sound_runs_on_without_going_back(made, encoding):
    for state in ("clean", "damaged"):
        path, _ = made[(encoding, "std", state)]
        with wzdecode.open(path) as stream:
            at = None
            for block in stream.sound():
                if at is not None:
                    if state == "clean":
                        # Each block starts where the one before ended: no jump at key frames.
                        assert block.time == pytest.approx(at, abs=1e-5), block.time
                    else:
                        # Blocks lost to damage: the count moves on at a key frame, never back.
                        assert block.time >= at - 1e-5, block.time
                at = block.time + len(block.samples) / block.sample_rate
            assert at == pytest.approx(SECONDS, abs=0.25), state


def snapshot(*args):
    return subprocess.run([str(WZTOOL), "snapshot", *map(str, args)], capture_output=True, text=True)


def reported_time(out):
    """The time `snapshot` says it wrote: '... at HH:MM:SS.fff, date ...'."""
    h, m, s = re.search(r" at (\d+):(\d+):([\d.]+), date", out).groups()
    return int(h) * 3600 + int(m) * 60 + float(s)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_snapshot_agrees_with_pictures(made, encoding, tmp_path):
    path, blocks = made[(encoding, "std", "damaged")]
    with wzdecode.open(path) as stream:
        touched = touched_groups(stream, blocks, encoding.endswith("open"))
        pictures = list(stream.pictures())
        for p in pictures[::12]:
            run = snapshot(path, "--at", f"{p.time:.3f}", tmp_path / "at.png")
            assert run.returncode == 0, run.stderr
            if slot_of(stream, p.time) not in touched:
                assert "nearest" not in run.stdout
            if "nearest" not in run.stdout:
                # The same picture as picture_at's, which decodes from the same key frame.
                assert reported_time(run.stdout) == pytest.approx(p.time, abs=1e-3)
                with Image.open(tmp_path / "at.png") as png:
                    luma = np.asarray(png.convert("L"))
                assert pattern_number(luma) == frame_number(stream.picture_at(p.time)), p.time
    # A series through the damage: every point gets the nearest picture decoded, and says so.
    series = snapshot(path, "--every", "0.5", tmp_path / "every")
    assert series.returncode == 0, series.stderr
    assert len(list((tmp_path / "every").iterdir())) == SECONDS * 2
    # Past the end: the message names the last picture's time.
    past = snapshot(path, "--at", str(SECONDS), tmp_path / "past.png")
    assert past.returncode == 1
    assert "to 00:00:05.960)" in past.stderr


@pytest.mark.parametrize("every", [23000, 40000])
def test_index_stays_in_stream_order(tmp_path, every):
    # Damage that takes the pictures carrying an open group's order count leaves its next key
    # frame with an order count behind the one before: the index keeps stream order anyway.
    es, wz = tmp_path / "big.264", tmp_path / "big.wz"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=352x288:rate=25:duration=20", *ENCODINGS["h264-open"], str(es)],
                   check=True)
    subprocess.run([str(WZTOOL), "mux", "--format", "std", "--video", str(es), str(wz)],
                   check=True, capture_output=True)
    damaged = tmp_path / "damaged.wz"
    damaged.write_bytes(damage(wz.read_bytes(), every)[0])
    with wzdecode.open(damaged) as stream:
        offsets = [k.offset for k in stream.key_frames]
        times = [k.time for k in stream.key_frames]
    assert len(offsets) > 25
    assert offsets == sorted(set(offsets))
    assert times == sorted(set(times))
