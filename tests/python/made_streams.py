"""Streams as encoders make them: the test pattern's frame numbers encoded by ffmpeg (libx264
and mpeg4 with 2 B frames and 12-picture groups, closed and open), with 8 kHz sound, muxed by
wztool into each format; and copies damaged as storage damages them."""
import subprocess

import numpy as np

from conftest import WZTOOL, run

WIDTH, HEIGHT, FRAME_RATE = 176, 144, 25
DAMAGE_BLOCK = 2000

# One encoder thread: with more, both encoders cut pictures into slices (and x264 also places
# frames) by the machine's core count, and the streams, their damage and the tests' verdicts
# would differ from machine to machine.
ONE_THREAD = ["-threads", "1"]
ENCODINGS = {
    "h264-closed": [*ONE_THREAD, "-c:v", "libx264", "-bf", "2", "-g", "12", "-keyint_min", "12",
                    "-sc_threshold", "0", "-f", "h264"],
    "h264-open": [*ONE_THREAD, "-c:v", "libx264", "-bf", "2", "-g", "12", "-keyint_min", "12",
                  "-sc_threshold", "0", "-x264-params", "open-gop=1", "-f", "h264"],
    "mpeg4-closed": [*ONE_THREAD, "-c:v", "mpeg4", "-bf", "2", "-g", "12", "-flags", "+cgop",
                     "-sc_threshold", "1000000000", "-f", "m4v"],
    "mpeg4-open": [*ONE_THREAD, "-c:v", "mpeg4", "-bf", "2", "-g", "12", "-f", "m4v"],
}


def pattern(n):
    """An I420 picture that moves from frame to frame and carries its frame number n in 16
    cells along the bottom (white = 1, most significant bit first)."""
    y = np.fromfunction(lambda r, c: (c * 2 + r + n * 3) % 200 + 20, (HEIGHT, WIDTH)).astype(np.uint8)
    strip = max(2, (HEIGHT // 12) & ~1)
    for bit in range(16):
        x0, x1 = (WIDTH * bit // 16) & ~1, (WIDTH * (bit + 1) // 16) & ~1
        y[HEIGHT - strip:, x0:x1] = 235 if (n >> (15 - bit)) & 1 else 16
    chroma = np.full((HEIGHT // 2, WIDTH // 2), 128, np.uint8).tobytes()
    return y.tobytes() + chroma + chroma


def frame_number(picture):
    return pattern_number(picture.to_ndarray("gray"))


def pattern_number(y):
    """The frame number in a picture's luma (an array of rows)."""
    h, w = y.shape
    strip = max(2, (h // 12) & ~1)
    row = y[h - strip // 2]
    n = 0
    for bit in range(16):
        x0, x1 = (w * bit // 16) & ~1, (w * (bit + 1) // 16) & ~1
        n = n * 2 + int(row[(x0 + x1) // 2] > 128)
    return n


def damage(data, every):
    """2000-byte blocks overwritten every `every` bytes; returns the bytes and the blocks."""
    out, blocks = bytearray(data), []
    for at in range(every, len(out) - DAMAGE_BLOCK, every):
        out[at:at + DAMAGE_BLOCK] = bytes((i * 37 + 11) & 0xFF for i in range(DAMAGE_BLOCK))
        blocks.append((at, at + DAMAGE_BLOCK))
    return bytes(out), blocks


def make_streams(folder, seconds, formats=("std", "avs", "new")):
    """{(encoding, format): path} of clean streams."""
    frames = seconds * FRAME_RATE
    raw = folder / "pattern.yuv"
    raw.write_bytes(b"".join(pattern(n) for n in range(frames)))
    sound = folder / "sound.wav"
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        f"sine=frequency=440:sample_rate=8000:duration={seconds}", "-ac", "1",
        "-c:a", "pcm_s16le", sound)
    paths = {}
    for name, args in ENCODINGS.items():
        es = folder / f"{name}.es"
        run("ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
            f"{WIDTH}x{HEIGHT}", "-r", str(FRAME_RATE), "-i", raw, *args, es)
        for fmt in formats:
            path = folder / f"{name}-{fmt}.wz"
            run(WZTOOL, "mux", "--format", fmt, "--video", es, "--audio", sound, path)
            paths[(name, fmt)] = path
    return paths
