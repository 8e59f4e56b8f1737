"""Pictures, seeking and conversions against the C API and ffmpeg."""
import io
import subprocess

import numpy as np
import pytest

import wzdecode
from conftest import KINDS, WZTOOL, reference, run


@pytest.mark.parametrize("kind", KINDS + ["damaged"])
def test_pictures_are_the_c_apis_pictures(streams, tmp_path, kind):
    expected, _ = reference(streams[kind], tmp_path)
    with wzdecode.open(streams[kind]) as stream:
        got = list(stream.pictures())
    assert len(expected) > 0
    assert [(p.width, p.height) for p in got] == [(w, h) for w, h, _ in expected]
    for picture, (_, _, data) in zip(got, expected):
        assert picture.to_ndarray("yuv420p").tobytes() == data
    times = [p.time for p in got]
    assert times == sorted(times) and len(set(times)) == len(times)


@pytest.mark.parametrize("source_kind", ["bytes", "file object", "BytesIO", "unseekable"])
def test_sources_give_the_same_pictures(streams, source_kind):
    path = streams["new-mpeg4"]
    data = path.read_bytes()
    with wzdecode.open(path) as stream:
        expected = [p.to_ndarray().tobytes() for p in stream.pictures()]

    class Unseekable:
        def __init__(self, b):
            self.b = b

        def read(self):
            return self.b

    with open(path, "rb") as f:
        source = {"bytes": data, "file object": f, "BytesIO": io.BytesIO(data),
                  "unseekable": Unseekable(data)}[source_kind]
        with wzdecode.open(source) as stream:
            assert [p.to_ndarray().tobytes() for p in stream.pictures()] == expected


def test_a_file_object_is_read_from_its_position_on(streams, tmp_path):
    # A stream stored behind another one in the same file, opened through a file object
    # placed at its start.
    first, second = streams["std-h264"].read_bytes(), streams["new-mpeg4"].read_bytes()
    both = tmp_path / "two.wz"
    both.write_bytes(first + second)
    with wzdecode.open(streams["new-mpeg4"]) as stream:
        expected = [p.to_ndarray().tobytes() for p in stream.pictures()]
    with open(both, "rb") as f:
        f.seek(len(first))
        with wzdecode.open(f) as stream:
            assert stream.format == "new"
            assert stream.counts["bytes"] == len(second)
            assert [p.to_ndarray().tobytes() for p in stream.pictures()] == expected


def test_array_shapes(streams):
    with wzdecode.open(streams["std-h264"]) as stream:
        picture = next(iter(stream.pictures()))
    h, w = picture.height, picture.width
    assert picture.to_ndarray().shape == (h * 3 // 2, w)
    assert picture.to_ndarray("gray").shape == (h, w)
    rgb, bgr = picture.to_ndarray("rgb24"), picture.to_ndarray("bgr24")
    assert rgb.shape == bgr.shape == (h, w, 3) and rgb.dtype == np.uint8
    assert np.array_equal(rgb[..., ::-1], bgr)
    assert np.array_equal(picture.to_ndarray("gray"), picture.to_ndarray()[:h])


@pytest.mark.parametrize("kind", ["std-h264", "avs-mpeg4", "184x64", "920x144"])
def test_rgb24_matches_ffmpeg(streams, tmp_path, kind):
    # Widths that are no multiple of 16 make libswscale write past the end of a row.
    path = streams.get(kind)
    if path is None:
        path = tmp_path / "sized.wz"
        run(WZTOOL, "sample", path, "--size", kind, "--seconds", "1")
    with wzdecode.open(path) as stream:
        pictures = list(stream.pictures(step=20))
    for picture in pictures:
        i420 = picture.to_ndarray().tobytes()
        ffmpeg = subprocess.run(
            ["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
             f"{picture.width}x{picture.height}", "-i", "-", "-f", "rawvideo", "-pix_fmt",
             "rgb24", "-"], input=i420, capture_output=True, check=True).stdout
        theirs = np.frombuffer(ffmpeg, np.uint8).reshape(picture.height, picture.width, 3)
        diff = np.abs(picture.to_ndarray("rgb24").astype(int) - theirs.astype(int))
        assert diff.max() <= 1


@pytest.mark.parametrize("kind", KINDS)
def test_seeking_gives_the_full_decodes_pictures(streams, kind):
    with wzdecode.open(streams[kind]) as stream:
        full = [(p.time, p.to_ndarray().tobytes()) for p in stream.pictures()]
        by_time = dict(full)
        first, last = full[0][0], full[-1][0]
        for at in (first, 0.5, 1.0, 1.02, 2.2, last, last + 0.01):
            picture = stream.picture_at(at)
            shown = max(t for t, _ in full if t <= at)
            assert picture.time == shown
            assert picture.to_ndarray().tobytes() == by_time[shown]
        # A date seeks like the time it stands for.
        shown = stream.picture_at(stream.start_date + (stream.key_frames[1].date - stream.start_date))
        assert shown.to_ndarray().tobytes() == by_time[stream.key_frames[1].time]
        later = list(stream.pictures(start=1.3, end=2.5, step=3))
        expected = [(t, b) for t, b in full if 1.3 <= t < 2.5][::3]
        assert [(p.time, p.to_ndarray().tobytes()) for p in later] == expected


def test_picture_dates_follow_the_stream(streams):
    with wzdecode.open(streams["avs-h264"]) as stream:
        pictures = list(stream.pictures())
        assert pictures[0].date == stream.start_date
        assert pictures[-1].date == stream.end_date
        assert abs(stream.duration - (pictures[-1].time + 0.04)) < 1e-6
        assert [k.time for k in stream.key_frames] == [0.0, 1.0, 2.0]
