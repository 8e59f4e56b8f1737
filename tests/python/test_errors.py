"""Errors, and damaged or random input, which must never crash."""
import random

import pytest

import wzdecode


def test_unrecognised_input_is_a_format_error(tmp_path):
    with pytest.raises(wzdecode.FormatError, match="in the bytes given"):
        wzdecode.open(bytes(random.Random(1).randrange(256) for _ in range(50000)))
    with pytest.raises(wzdecode.FormatError):
        wzdecode.open(b"")
    assert issubclass(wzdecode.FormatError, ValueError)
    # The error names the file, opened by path or as a file object.
    text = tmp_path / "notes.txt"
    text.write_text("no stream here\n" * 500)
    with pytest.raises(wzdecode.FormatError, match="format in .*notes.txt$"):
        wzdecode.open(text)
    with open(text, "rb") as f, pytest.raises(wzdecode.FormatError, match="notes.txt$"):
        wzdecode.open(f)


def test_io_failures_are_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        wzdecode.open(tmp_path / "missing.wz")
    with pytest.raises(IsADirectoryError):
        wzdecode.open(tmp_path)


def test_bad_arguments(streams):
    with pytest.raises(TypeError):
        wzdecode.open(12)
    # A file object in text mode, on a file or in memory.
    import io
    with open(streams["std-h264"]) as text, pytest.raises(TypeError, match="binary mode"):
        wzdecode.open(text)
    with pytest.raises(TypeError, match="binary mode"):
        wzdecode.open(io.StringIO("abc"))
    with wzdecode.open(streams["std-h264"]) as stream:
        picture = stream.picture_at(1.0)
        for bad in ("rgb", "yuv444p", ""):
            with pytest.raises(ValueError):
                picture.to_ndarray(bad)
        for call in (lambda: stream.pictures(step=0), lambda: stream.pictures(start=-1),
                     lambda: stream.picture_at(-0.5), lambda: stream.picture_at(3.0),
                     lambda: stream.picture_at(float("nan")),
                     lambda: stream.pictures(start=1.0, end=stream.end_date)):
            with pytest.raises(ValueError):
                call()
        with pytest.raises(TypeError):
            stream.pictures(start="1.0")
        # Times out of range are ValueErrors with a short message, whatever the call.
        huge = (float("inf"), float("-inf"), float("nan"), 1e300, 10**400, -10**400)
        for call in (stream.picture_at, lambda t: stream.pictures(start=t),
                     lambda t: stream.pictures(end=t), stream.sound, lambda t: stream.sound(end=t)):
            for t in huge:
                with pytest.raises(ValueError) as error:
                    call(t)
                assert len(str(error.value)) < 80, error.value
        for bad_step in (0, -1, 2**32, 10**30):
            with pytest.raises(ValueError):
                stream.pictures(step=bad_step)
        for wrong in ("1", None, 1.5, True):
            with pytest.raises(TypeError):
                stream.pictures(step=wrong)
        for wrong in ("1", None, b"1", [1]):
            with pytest.raises(TypeError) as error:
                stream.picture_at(wrong)
            assert len(str(error.value)) < 80, error.value
            if wrong is not None:  # None: sound() from the start
                with pytest.raises(TypeError):
                    stream.sound(start=wrong)
    with pytest.raises(ValueError):
        stream.records()  # closed
    with pytest.raises(ValueError):
        wzdecode.Player(lambda item: None, picture_buffers=1)
    with pytest.raises(ValueError):
        wzdecode.Player(None)


def everything(stream):
    for _ in stream.records():
        pass
    for picture in stream.pictures():
        picture.to_ndarray("bgr24")
    for _ in stream.sound():
        pass
    if stream.duration:
        try:
            stream.picture_at(stream.duration / 2)
        except ValueError as error:  # the index counted pictures the decoder cannot make
            assert "could be decoded" in str(error)


@pytest.mark.parametrize("seed", range(6))
def test_random_and_cut_streams_never_crash(streams, seed):
    rng = random.Random(seed)
    kinds = sorted(streams)
    data = bytearray(streams[kinds[seed % len(kinds)]].read_bytes())
    # Cut at a random place, then flip random bytes and splice in random runs.
    data = data[: rng.randrange(len(data) // 4, len(data))]
    for _ in range(rng.randrange(1, 40)):
        data[rng.randrange(len(data))] = rng.randrange(256)
    for _ in range(3):
        at = rng.randrange(len(data))
        data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
    try:
        stream = wzdecode.open(bytes(data))
    except wzdecode.FormatError:
        return
    everything(stream)
    # A live parser fed the same bytes in random chunks.
    parser = wzdecode.Parser()
    at = 0
    while at < len(data):
        n = rng.randrange(1, 20000)
        for record in parser.feed(data[at:at + n]):
            _ = record.payload, record.date, record.kind
        at += n
