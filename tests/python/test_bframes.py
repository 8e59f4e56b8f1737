"""Pictures of B-frame streams come in display order with their own times: the test
pattern writes its frame number into each picture, which must match the picture's time."""
import pytest

import wzdecode
from conftest import BUILD, WZTOOL, reference, run
from made_streams import FRAME_RATE, frame_number


@pytest.fixture(scope="module")
def bframe_streams(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bframes")
    paths = {}
    for fmt, codec, b in (("std", "h264", 2), ("new", "mpeg4", 2), ("avs", "h264", 0)):
        path = folder / f"{fmt}-{codec}-b{b}.wz"
        run(BUILD / "tests" / "bframe_sample", path, fmt, codec, b, 3)
        paths[(fmt, codec, b)] = path
    return paths


@pytest.mark.parametrize("kind", [("std", "h264", 2), ("new", "mpeg4", 2), ("avs", "h264", 0)])
def test_every_picture_has_the_time_it_shows(bframe_streams, tmp_path, kind):
    path = bframe_streams[kind]
    expected, _ = reference(path, tmp_path)
    with wzdecode.open(path) as stream:
        pictures = list(stream.pictures())
        assert [p.to_ndarray().tobytes() for p in pictures] == [d for _, _, d in expected]
        assert len(pictures) == 3 * FRAME_RATE
        for picture in pictures:
            assert picture.time == pytest.approx(frame_number(picture) / FRAME_RATE, abs=1e-6)
        # Records come in decode order with the times of the pictures they carry.
        record_times = [r.time for r in stream.records() if r.kind == "video"]
        assert sorted(record_times) == [p.time for p in pictures]
        assert (record_times != sorted(record_times)) == (kind[2] > 0)
        for at in (0.0, 0.5, 1.0, 1.99, 2.96):
            shown = stream.picture_at(at)
            assert frame_number(shown) == int(round(at * FRAME_RATE * 1000)) // 1000
        later = list(stream.pictures(start=1.5, end=2.5))
        assert [frame_number(p) for p in later] == list(range(38, 63))


def test_non_b_pictures_show_their_times(streams):
    # (Not the damaged stream: the timeline counts the pictures there are, so frames lost to
    # damage move later pictures earlier until a key frame dated 2 s ahead re-anchors.)
    for kind in ("std-mpeg4", "new-h264", "avs-mpeg4"):
        with wzdecode.open(streams[kind]) as stream:
            for picture in stream.pictures():
                assert picture.time == pytest.approx(frame_number(picture) / FRAME_RATE,
                                                     abs=1e-6)


@pytest.fixture(scope="module")
def encoder_streams(tmp_path_factory):
    """Two seconds of ffmpeg's testsrc from libx264 and ffmpeg's mpeg4, both with two B
    frames, with 8 kHz sound interleaved: the last record of each stream is a sound block."""
    folder = tmp_path_factory.mktemp("encoders")
    wav = folder / "sound.wav"
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=8000:duration=2", "-ac", "1", "-c:a", "pcm_s16le", wav)
    paths = {}
    for fmt, codec, encoder in (("std", "h264", ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "h264"]),
                                ("new", "mpeg4", ["-c:v", "mpeg4", "-f", "m4v"])):
        es = folder / f"{codec}.es"
        run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25", "-t", "2",
            "-bf", "2", "-g", "12", *encoder, es)
        path = folder / f"{fmt}-{codec}.wz"
        run(WZTOOL, "mux", "--format", fmt, "--video", es, "--audio", wav, path)
        paths[(fmt, codec)] = path
    return paths


@pytest.mark.parametrize("kind", [("std", "h264"), ("new", "mpeg4")])
def test_sound_after_the_last_picture_loses_no_picture(encoder_streams, tmp_path, kind):
    path = encoder_streams[kind]
    expected, sound = reference(path, tmp_path)
    assert len(expected) == 2 * FRAME_RATE
    with wzdecode.open(path) as stream:
        records = list(stream.records())
        assert records[-1].kind == "audio"
        pictures = list(stream.pictures())
        assert [p.to_ndarray().tobytes() for p in pictures] == [d for _, _, d in expected]
        assert [p.time for p in pictures] == pytest.approx(
            [i / FRAME_RATE for i in range(2 * FRAME_RATE)], abs=1e-6)
        last = stream.picture_at(pictures[-1].time)
        assert last.to_ndarray().tobytes() == expected[-1][2]
    assert len(sound) == 2 * 8000 * 2
