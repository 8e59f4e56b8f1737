"""Records against wztool probe --json, the live Parser, sound against the C API."""
import json

import numpy as np
import pytest

import wzdecode
from conftest import KINDS, WZTOOL, reference, run

# Record fields as wztool names them in its JSON listing.
FIELDS = ("kind", "subtype", "encoding", "width", "height", "frame_rate", "interlace_mode",
          "sample_rate", "bits_per_sample", "channels", "timestamp", "frame_length",
          "payload_length")


def as_probe(record):
    if not record.valid:
        return {"valid": False, "payload_length": 0}
    out = {"valid": True}
    for name in FIELDS:
        value = getattr(record, name)
        if value is not None:
            out[name] = value
    if record.date is not None:
        out["date"] = record.date.strftime("%Y-%m-%d %H:%M:%S")
    if record.subtype == "text":
        out["text"] = record.payload.decode("latin-1")
    return out


def probe(path):
    lines = run(WZTOOL, "probe", path, "--json").stdout.decode().splitlines()
    out = []
    for line in lines:
        obj = json.loads(line)
        if obj.get("summary"):
            continue
        obj.pop("record")
        obj.pop("encoding_name", None)
        obj.pop("h264_variant", None)
        if obj.get("subtype") == "-":
            obj.pop("subtype")
        if obj.get("kind") == "video" and obj.get("subtype") != "key":
            for name in ("width", "height", "frame_rate", "interlace_mode"):
                obj.pop(name, None)
        out.append(obj)
    return out


@pytest.mark.parametrize("kind", KINDS + ["damaged"])
def test_records_match_wztool_probe(streams, kind):
    with wzdecode.open(streams[kind]) as stream:
        records = list(stream.records())
        assert stream.counts["records"] == len(records)
        assert stream.counts["damaged"] == sum(not r.valid for r in records)
    expected = probe(streams[kind])
    assert len(records) == len(expected)
    for got, want in zip(records, expected):
        assert as_probe(got) == want
    if kind == "damaged":
        assert stream.counts["damaged"] > 0


def test_record_times_are_the_picture_times(streams):
    with wzdecode.open(streams["std-mpeg4"]) as stream:
        times = [r.time for r in stream.records() if r.kind == "video" and r.valid]
        assert times == [p.time for p in stream.pictures()]


@pytest.mark.parametrize("chunk", [1, 7, 4096, 1 << 20])
def test_parser_in_any_chunks_gives_the_records(streams, chunk):
    data = streams["new-h264"].read_bytes()
    with wzdecode.open(data) as stream:
        expected = [(r.kind, r.subtype, r.payload) for r in stream.records()]
    parser = wzdecode.Parser()
    got = []
    # Until a format is recognised the parser drops each chunk: start with a larger one.
    first = max(chunk, 4096)
    got += parser.feed(data[:first])
    for at in range(first, len(data), chunk):
        got += parser.feed(data[at:at + chunk])
    got += parser.feed(b"\0" * 32)  # lets the last frame out
    assert parser.format == "new"
    assert [(r.kind, r.subtype, r.payload) for r in got if r.valid][:len(expected)] == expected


@pytest.mark.parametrize("kind", KINDS)
def test_sound_is_the_c_apis_pcm(streams, tmp_path, kind):
    _, pcm = reference(streams[kind], tmp_path)
    with wzdecode.open(streams[kind]) as stream:
        blocks = list(stream.sound())
    assert b"".join(b.samples.tobytes() for b in blocks) == pcm
    assert all(b.sample_rate == 8000 and b.samples.dtype == np.int16 for b in blocks)
    times = [b.time for b in blocks]
    assert times == sorted(times)
    with wzdecode.open(streams[kind]) as stream:
        part = list(stream.sound(start=1.0, end=2.0))
    assert part and all(1.0 <= b.time < 2.0 for b in part)
    assert [b.samples.tobytes() for b in part] == \
        [b.samples.tobytes() for b in blocks if 1.0 <= b.time < 2.0]


def test_player_delivers_the_pictures(streams):
    data = streams["std-h264"].read_bytes()
    with wzdecode.open(data) as stream:
        expected = [p.to_ndarray().tobytes() for p in stream.pictures()]
    got = []
    with wzdecode.Player(lambda item: got.append(item), direct=True, audio=False) as player:
        player.start()
        for at in range(0, len(data), 5000):
            player.feed(data[at:at + 5000])
        assert player.snapshot().to_ndarray().tobytes() == expected[-1]
    assert [p.to_ndarray().tobytes() for p in got if p is not None] == expected


def test_player_raises_the_callbacks_exception(streams):
    def fail(item):
        raise KeyError("from the callback")

    with wzdecode.Player(fail, direct=True) as player:
        player.start()
        with pytest.raises(KeyError):
            player.feed(streams["avs-h264"].read_bytes())
        player.feed(b"\0" * 16)  # raised once


def test_paced_player_delivers_on_its_own_threads(streams):
    import threading
    import time
    seen = []
    done = threading.Event()

    def on_item(item):
        if item is not None and hasattr(item, "width"):
            seen.append(threading.get_ident())
            if len(seen) >= 5:
                done.set()

    with wzdecode.Player(on_item, audio=True) as player:
        player.start()
        data = streams["std-mpeg4"].read_bytes()
        player.feed(data[: len(data) // 3])
        assert done.wait(20)
        player.set_rate(50)
        with pytest.raises(ValueError):
            player.set_rate(0)
        player.pause()
        time.sleep(0.05)
    assert player.closed


def test_player_refuses_calls_its_callback_must_not_make(streams):
    players = []

    def misbehave(item):
        players[0].close()  # dec_close from inside the callback: refused, raised from feed

    with wzdecode.Player(misbehave, direct=True) as player:
        players.append(player)
        player.start()
        with pytest.raises(ValueError, match="callback"):
            player.feed(streams["std-h264"].read_bytes())
        assert not player.closed
