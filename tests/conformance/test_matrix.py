"""The conformance matrix's Python, tool and GStreamer paths: every cell of matrix.py's table
through the package (pictures(), picture_at, sound(), the index), wztool (snapshot, convert,
extract, index) and the GStreamer demuxer (wzdemux, decoded by gst-libav), against ffmpeg's
decode of the cell's elementary stream.

WZ_CONFORMANCE_DIR names the folder `matrix.py generate` filled (ctest runs it first);
without it the streams are generated here. WZ_CONFORMANCE_VIDEO limits the run to the cells
of one elementary stream (ctest runs one entry for each, side by side). GST_PLUGIN_PATH names
the folder of the build's GStreamer plugin; without it the GStreamer path is skipped."""
import dataclasses
import functools
import json
import os
import pathlib
import subprocess
import wave

import numpy as np
import pytest

import matrix
import wzdecode
from matrix import CELLS, FRAME_US, Reference

BUILD = pathlib.Path(os.environ.get("WZ_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
WZTOOL = BUILD / "bin" / "wztool"
VIDEO = os.environ.get("WZ_CONFORMANCE_VIDEO")
HERE = [c for c in CELLS if VIDEO in (None, c.video)]


@pytest.fixture(scope="session")
def folder(tmp_path_factory):
    given = os.environ.get("WZ_CONFORMANCE_DIR")
    if given:
        return pathlib.Path(given)
    out = tmp_path_factory.mktemp("conformance")
    matrix.generate(WZTOOL, out)
    return out


@dataclasses.dataclass
class Case:
    cell: matrix.Cell
    path: pathlib.Path
    ref: Reference
    window: tuple
    lost_sound_blocks: int

    @property
    def sound(self) -> bool:
        return self.cell.sound == "sound"


def case(folder, cell) -> Case:
    path = folder / f"{cell.name}.damage.json"
    damage = json.loads(path.read_text()) if path.exists() else \
        {"window_us": (0, 0), "lost_sound_blocks": 0}
    return Case(cell, folder / f"{cell.name}.wz", Reference.load(folder / f"{cell.video}.json"),
                tuple(damage["window_us"]), damage["lost_sound_blocks"])


def cells_for(path: str):
    """The cells as parameters, those a known fault fails on this path marked."""
    params = []
    for cell in HERE:
        faults = matrix.faults_of(cell, path)
        reason = "; ".join(f"{f.name} ({f.seen}): {f.what}" for f in faults)
        marks = [pytest.mark.xfail(reason=reason, strict=False)] if faults else []
        params.append(pytest.param(cell, id=cell.name, marks=marks))
    return pytest.mark.parametrize("cell", params)


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, **kw)


def tool(*args):
    done = run(WZTOOL, *args, text=True)
    assert done.returncode == 0, \
        f"wztool {' '.join(map(str, args))}: {done.returncode} {done.stderr}"
    return done.stdout


def us(seconds: float) -> int:
    return int(round(seconds * 1e6))


def check(faults):
    assert not faults, "\n".join(faults)


def i420_md5(picture) -> str:
    return matrix.md5(picture.to_ndarray("yuv420p").tobytes())


def shown_at(ref: Reference, t_us: int) -> int:
    """The reference picture on screen at t: the latest at or before it."""
    return max(i for i, t in enumerate(ref.times_us) if t <= t_us)


# --- GStreamer --------------------------------------------------------------------------------

@functools.lru_cache(maxsize=1)
def gst():
    """GStreamer with the build's plugin, or None where the build has none."""
    if not os.environ.get("GST_PLUGIN_PATH"):
        return None
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    assert Gst.ElementFactory.find("wzdemux"), "no wzdemux in " + os.environ["GST_PLUGIN_PATH"]
    return Gst


def gst_pictures(path, codec: str) -> list:
    """[(time_us, md5)] of the pictures wzdemux and gst-libav's decoder give, in I420."""
    Gst = gst()
    decoder = "avdec_h264" if codec == "h264" else "avdec_mpeg4"
    pipeline = Gst.parse_launch(
        f"filesrc location={path} ! wzdemux ! {decoder} max-threads=1 ! videoconvert ! "
        f"video/x-raw,format=I420 ! appsink name=pictures sync=false")
    sink = pipeline.get_by_name("pictures")
    pipeline.set_state(Gst.State.PLAYING)
    got = []
    try:
        while (sample := sink.emit("pull-sample")) is not None:
            buffer = sample.get_buffer()
            ok, info = buffer.map(Gst.MapFlags.READ)
            assert ok
            got.append((buffer.pts // 1000, matrix.md5(bytes(info.data))))
            buffer.unmap(info)
        message = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
        assert message is None, message.parse_error()[0].message if message else ""
    finally:
        pipeline.set_state(Gst.State.NULL)
    return got


@cells_for("gstreamer")
def test_gstreamer(folder, cell):
    if gst() is None:
        pytest.skip("no GStreamer plugin in this build")
    c = case(folder, cell)
    # Each picture as the reference's own: gst-libav decodes MPEG-4 with libavcodec's inverse
    # DCT, whose last bits differ from ours.
    ours = dict(zip(c.ref.lavc_md5, c.ref.md5))
    got = [(t, ours.get(m, m)) for t, m in gst_pictures(c.path, cell.codec)]
    check(matrix.compare_timed(got, c.ref, c.window))


# --- the package ------------------------------------------------------------------------------

@cells_for("pictures")
def test_pictures(folder, cell):
    c = case(folder, cell)
    with wzdecode.open(c.path) as stream:
        got = [(us(p.time), i420_md5(p)) for p in stream.pictures()]
    check(matrix.compare_timed(got, c.ref, c.window))


@cells_for("picture_at")
def test_picture_at(folder, cell):
    c = case(folder, cell)
    faults = []
    with wzdecode.open(c.path) as stream:
        targets = sorted({0, 700_000, 999_000, c.ref.times_us[-1], c.ref.span_us - 1,
                          *(c.ref.times_us[k] for k in c.ref.keys)})
        for t in targets:
            if c.window[0] <= t < c.window[1]:
                continue
            want = shown_at(c.ref, t)
            try:
                got = i420_md5(stream.picture_at(t / 1e6))
            except ValueError as e:
                faults.append(f"picture_at({t / 1e6}): {e}")
                continue
            if got != c.ref.md5[want]:
                shown = c.ref.md5.index(got) if got in c.ref.md5 else None
                gave = "a picture the reference does not have" if shown is None else \
                    f"the picture of {c.ref.times_us[shown] / 1e6:.2f} s"
                faults.append(f"picture_at({t / 1e6}) gave {gave}, expected that of "
                              f"{c.ref.times_us[want] / 1e6:.2f} s")
        # Inside a damaged group: the picture pictures() labels t, at t.
        if c.window[1] > c.window[0]:
            for p in stream.pictures(start=c.window[0] / 1e6, end=c.window[1] / 1e6):
                at = stream.picture_at(p.time)
                if i420_md5(at) != i420_md5(p):
                    faults.append(f"picture_at({p.time}) differs from the picture pictures() "
                                  f"labels {p.time}")
    check(faults)


@cells_for("sound")
def test_sound(folder, cell):
    c = case(folder, cell)
    with wzdecode.open(c.path) as stream:
        blocks = [(us(s.time), len(s.samples)) for s in stream.sound()]
    if not c.sound:
        assert blocks == []
        return
    faults = []
    samples = sum(n for _, n in blocks)
    want = (matrix.SECONDS * 1_000_000 // matrix.SOUND_BLOCK_US - c.lost_sound_blocks) * \
        matrix.SOUND_BLOCK_US * matrix.SOUND_RATE // 1_000_000
    if samples != want:
        faults.append(f"{samples} samples, expected {want}")
    times = [t for t, _ in blocks]
    if times != sorted(times):
        faults.append(f"block times go back: {matrix._us_list(times)}")
    # Each block at its own place in the stream's sound: the sound before it (a block lost
    # to damage leaves its place empty or not, so only clean streams are held to it).
    at = 0
    for t, n in blocks:
        expected = at * 1_000_000 // matrix.SOUND_RATE
        if not c.lost_sound_blocks and abs(t - expected) > 1:
            faults.append(f"block at {t / 1e6:.3f} s, expected {expected / 1e6:.3f} s")
        at += n
    check(faults[:6])


@cells_for("index")
def test_index(folder, cell):
    c = case(folder, cell)
    want = [c.ref.times_us[k] for k in c.ref.keys]
    faults = []
    with wzdecode.open(c.path) as stream:
        got = [us(k.time) for k in stream.key_frames]
        if got != want:
            faults.append(f"package: key frames at {matrix._us_list(got)}, "
                          f"expected {matrix._us_list(want)}")
        if stream.duration is None or us(stream.duration) != c.ref.span_us:
            faults.append(f"package: duration {stream.duration}, expected {c.ref.span_us / 1e6}")
    lines = [json.loads(line) for line in tool("index", c.path, "--json").splitlines()]
    keys = [k for k in lines if "key" in k]
    got = [k["time_us"] for k in keys]
    if got != want:
        faults.append(f"wztool index: key frames at {matrix._us_list(got)}, "
                      f"expected {matrix._us_list(want)}")
    offsets = [k["offset"] for k in keys]
    if offsets != sorted(set(offsets)):
        faults.append(f"wztool index: offsets out of stream order {offsets}")
    if c.window == (0, 0) and sum(k["group_pictures"] for k in keys) != len(c.ref.md5):
        faults.append(f"wztool index: groups of {[k['group_pictures'] for k in keys]} pictures, "
                      f"expected {len(c.ref.md5)} in all")
    check(faults)


# --- the tool ---------------------------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def rgb_frames(folder, video) -> np.ndarray:
    raw = np.fromfile(folder / f"{video}.rgb", np.uint8)
    return raw.reshape(-1, matrix.HEIGHT, matrix.WIDTH, 3).astype(np.int16)


def png_rgb(path) -> np.ndarray:
    raw = run("ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24",
              "-").stdout
    return np.frombuffer(raw, np.uint8).reshape(matrix.HEIGHT, matrix.WIDTH, 3).astype(np.int16)


@cells_for("snapshot")
def test_snapshot(folder, cell, tmp_path):
    c = case(folder, cell)
    frames = rgb_frames(folder, cell.video)
    last = len(c.ref.md5) - 1
    targets = [("--frame", "0", 0), ("--frame", "17", 17), ("--frame", str(last), last),
               ("--at", "0.7", shown_at(c.ref, 700_000)),
               ("--at", f"{(c.ref.span_us - 1000) / 1e6}", last)]
    faults = []
    for option, value, want in targets:
        if c.window[0] <= c.ref.times_us[want] < c.window[1]:
            continue
        png = tmp_path / "shot.png"
        done = run(WZTOOL, "snapshot", c.path, option, value, png, text=True)
        if done.returncode != 0:
            faults.append(f"snapshot {option} {value}: exit {done.returncode}: "
                          f"{done.stderr.strip()}")
            continue
        # The reference picture nearest the PNG's (our RGB conversion and ffmpeg's may differ
        # in rounding): it must be the expected one, and near.
        distance = np.abs(frames - png_rgb(png)).mean(axis=(1, 2, 3))
        nearest = int(distance.argmin())
        if nearest != want or distance[nearest] > 2.0:
            faults.append(f"snapshot {option} {value}: the picture of "
                          f"{c.ref.times_us[nearest] / 1e6:.2f} s "
                          f"(mean difference {distance[nearest]:.2f}), expected that of "
                          f"{c.ref.times_us[want] / 1e6:.2f} s")
    check(faults)


def clip_expectation(ref: Reference) -> tuple:
    """A clip of CLIP_FROM_US..CLIP_TO_US: from the key frame at or before the start to the
    last picture at or before the end; where that is a B picture, the next reference (the
    one it needs) may close the clip."""
    key = max(k for k in ref.keys if ref.times_us[k] <= matrix.CLIP_FROM_US)
    last = shown_at(ref, matrix.CLIP_TO_US)
    closing = None
    if ref.types[last] == "B":
        closing = next(i for i in range(last + 1, len(ref.types)) if ref.types[i] != "B")
    return key, last, closing


def framemd5(path, codec, *extra):
    out = run("ffmpeg", "-v", "error", *matrix._decoder_args(codec), "-i", path, *extra,
              "-f", "framemd5", "-", text=True).stdout
    tb = next((line.split(":")[1].strip() for line in out.splitlines()
               if line.startswith("#tb 0")), "1/1")
    num, den = (int(x) for x in tb.split("/"))
    rows = [line.split(",") for line in out.splitlines() if line and not line.startswith("#")]
    return [(int(r[2]) * num * 1_000_000 // den, r[5].strip()) for r in rows if r[0].strip() == "0"]


def sound_seconds(path) -> float:
    raw = run("ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-ac", "1", "-ar",
              str(matrix.SOUND_RATE), "-").stdout
    return len(raw) / 2 / matrix.SOUND_RATE


def check_clip_sound(c: Case, container_path, key, last, tolerance_s, what) -> list:
    if not c.sound:
        return []
    seconds = sound_seconds(container_path)
    want = (c.ref.times_us[last] + FRAME_US - c.ref.times_us[key]) / 1e6
    tolerance_s += c.lost_sound_blocks * matrix.SOUND_BLOCK_US / 1e6
    if abs(seconds - want) > tolerance_s:
        return [f"{what}: {seconds:.3f} s of sound, expected {want:.3f} s (within {tolerance_s} s)"]
    return []


@cells_for("convert")
def test_convert(folder, cell, tmp_path):
    c = case(folder, cell)
    key, last, closing = clip_expectation(c.ref)
    faults = []
    # One sound block; AAC adds up to 1024 samples of priming and up to 1024 of padding.
    for container, tolerance in (("mkv", 0.04), ("mp4", 0.04 + 2048 / matrix.SOUND_RATE)):
        out = tmp_path / f"clip.{container}"
        tool("convert", c.path, out, "--from", matrix.CLIP_FROM_US / 1e6,
             "--to", matrix.CLIP_TO_US / 1e6, "-q")
        got = [(t + c.ref.times_us[key], m) for t, m in framemd5(out, cell.codec)]
        if closing is not None and got and got[-1] == (c.ref.times_us[closing], c.ref.md5[closing]):
            got.pop()
        faults += [f"{container}: {f}" for f in matrix.compare_timed(
            got, c.ref, c.window, c.ref.times_us[key], c.ref.times_us[last])]
        faults += check_clip_sound(c, out, key, last, tolerance, container)
    check(faults)


@cells_for("extract")
def test_extract(folder, cell, tmp_path):
    c = case(folder, cell)
    key, last, closing = clip_expectation(c.ref)
    es = tmp_path / ("clip.h264" if cell.codec == "h264" else "clip.m4v")
    wav = tmp_path / "clip.wav"
    tool("extract", c.path, "--video", es, *(["--audio", wav] if c.sound else []),
         "--from", matrix.CLIP_FROM_US / 1e6, "--to", matrix.CLIP_TO_US / 1e6, "-q")
    got = [m for _, m in framemd5(es, cell.codec)]
    if closing is not None and got and got[-1] == c.ref.md5[closing]:
        got.pop()
    # The stream holds the frames that were not damaged, as they were: ffmpeg, which decodes
    # it, orders the damaged group's pictures as it can.
    faults = matrix.compare_sequence(got, c.ref, c.window, c.ref.times_us[key],
                                     c.ref.times_us[last], ordered=False)
    if c.sound:
        with wave.open(str(wav)) as w:
            seconds = w.getnframes() / w.getframerate()
        want = (c.ref.times_us[last] + FRAME_US - c.ref.times_us[key]) / 1e6
        if abs(seconds - want) > (1 + c.lost_sound_blocks) * matrix.SOUND_BLOCK_US / 1e6:
            faults.append(f"wav: {seconds:.3f} s of sound, expected {want:.3f} s")
    check(faults)
