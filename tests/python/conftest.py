"""Shared fixtures: the build tree's tools and the streams the tests generate with them."""
import os
import pathlib
import subprocess

import pytest

BUILD = pathlib.Path(os.environ.get("WZ_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
WZTOOL = BUILD / "bin" / "wztool"
DUMP = BUILD / "tests" / "delivery_dump"

FORMATS = ("std", "avs", "new")
CODECS = ("h264", "mpeg4")
KINDS = [f"{f}-{c}" for f in FORMATS for c in CODECS]


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], check=True, capture_output=True, **kw)


def damage(data: bytes) -> bytes:
    """A copy with three stretches of frames overwritten: bad checksums, a lost key frame,
    sequence gaps, a frame cut short."""
    out = bytearray(data)
    for at in (len(out) // 5, len(out) // 2, len(out) * 3 // 4):
        out[at:at + 700] = bytes((i * 37 + 11) & 0xFF for i in range(700))
    return bytes(out)


@pytest.fixture(scope="session")
def streams(tmp_path_factory):
    """Paths of a 3-second 176x144 sample per format and codec, and one damaged stream."""
    folder = tmp_path_factory.mktemp("streams")
    paths = {}
    for kind in KINDS:
        fmt, codec = kind.split("-")
        path = folder / f"{kind}.wz"
        run(WZTOOL, "sample", path, "--format", fmt, "--codec", codec, "--seconds", "3",
            "--size", "176x144")
        paths[kind] = path
    damaged = folder / "damaged-std-h264.wz"
    damaged.write_bytes(damage(paths["std-h264"].read_bytes()))
    paths["damaged"] = damaged
    return paths


def reference(path, tmp_path, chunk=10000):
    """Pictures [(w, h, bytes)] and the PCM bytes the C API delivers for a file."""
    pictures, sound = tmp_path / "pictures.raw", tmp_path / "sound.raw"
    run(DUMP, path, chunk, pictures, sound)
    raw = pictures.read_bytes()
    out, at = [], 0
    while at < len(raw):
        w = int.from_bytes(raw[at:at + 4], "little")
        h = int.from_bytes(raw[at + 4:at + 8], "little")
        size = w * h * 3 // 2
        out.append((w, h, raw[at + 8:at + 8 + size]))
        at += 8 + size
    return out, sound.read_bytes()
