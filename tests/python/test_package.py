"""The package as a program meets it: its version, its import (numpy imported with it, a
missing outside library), and the Player's start and end of input."""
import os
import pathlib
import shutil
import subprocess
import sys
import threading

import pytest

import wzdecode
from conftest import BUILD, WZTOOL, run

PACKAGE = pathlib.Path(wzdecode.__file__).parent


def test_version_is_the_tools():
    tool = run(WZTOOL, "--version").stdout.decode()
    assert tool == f"wztool (wzdecode) {wzdecode.__version__}\n"


# Two threads, each with its own stream, call to_ndarray() for the first time at once, in a
# fresh interpreter each run; a watchdog (the subprocess timeout) catches a hang.
FIRST_ARRAYS = """
import sys, threading, wzdecode
paths = sys.argv[1:3]
barrier = threading.Barrier(2)
def first_array(path):
    picture = wzdecode.open(path).picture_at(0.5)
    barrier.wait()
    picture.to_ndarray("bgr24")
    picture.to_ndarray()
threads = [threading.Thread(target=first_array, args=(p,)) for p in paths]
for t in threads: t.start()
for t in threads: t.join()
print("both")
"""


def test_first_arrays_in_two_threads_at_once_never_hang(streams):
    for _ in range(4):
        done = subprocess.run(
            [sys.executable, "-c", FIRST_ARRAYS, streams["std-h264"], streams["avs-mpeg4"]],
            capture_output=True, timeout=60, env={**os.environ, "PYTHONPATH": str(PACKAGE.parent)})
        assert done.returncode == 0, done.stderr.decode()
        assert done.stdout == b"both\n"


def test_a_missing_outside_library_is_an_import_error(tmp_path):
    # The package and the library's folder copied, libdllh264.so left out; LD_LIBRARY_PATH
    # makes the extension take this folder's libwzdecode.so.
    lib = tmp_path / "lib"
    lib.mkdir()
    for name in ("libwzdecode.so", "libDllMonitor.so"):
        shutil.copy(BUILD / "lib" / name, lib / name)
    package = tmp_path / "site" / "wzdecode"
    shutil.copytree(PACKAGE, package)
    (package / "_library_folder.py").write_text(f'FOLDER = "{lib}"\n')
    probe = "import wzdecode\nprint('imported')"
    env = {**os.environ, "PYTHONPATH": str(package.parent), "LD_LIBRARY_PATH": str(lib)}
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, timeout=60, env=env)
    err = done.stderr.decode()
    assert done.returncode == 1
    assert f"ImportError: wzdecode: libdllh264.so is missing: libwzdecode.so loads it from its " \
           f"own folder, {lib}" in err, err
    # With it there, the same copy imports.
    shutil.copy(BUILD / "lib" / "libdllh264.so", lib / "libdllh264.so")
    done = subprocess.run([sys.executable, "-c", probe], capture_output=True, timeout=60, env=env)
    assert done.stdout == b"imported\n", done.stderr.decode()


def pictures_of(item_list):
    return [item for item in item_list if isinstance(item, wzdecode.Picture)]


def test_feed_before_start_starts_the_player(streams):
    data = streams["std-h264"].read_bytes()
    with wzdecode.open(data) as stream:
        expected = len(list(stream.pictures()))
    got = []
    with wzdecode.Player(got.append, audio=False) as player:
        player.feed(data[:20000])  # never started: the first feed starts it
        player.set_rate(200)
        player.feed(data[20000:])  # more than the queues hold: would block if not started
        player.end_of_input()
        assert player.wait_delivered(30)
    assert len(pictures_of(got)) == expected


def test_a_paused_player_fills_its_queues_first(streams):
    data = streams["std-h264"].read_bytes()
    got = []
    with wzdecode.Player(got.append, picture_buffers=64, audio=False) as player:
        player.pause()
        player.feed(data[:30000])
        assert not player.wait_delivered(0.2)  # paused: nothing goes out
        delivered = len(pictures_of(got))
        assert player.pictures_queued > 1
        player.set_rate(200)
        player.start()
        assert player.wait_delivered(30)
        assert len(pictures_of(got)) > delivered


def test_end_of_input_delivers_the_last_b_frame_pictures(tmp_path):
    path = tmp_path / "b.wz"
    run(BUILD / "tests" / "bframe_sample", path, "std", "h264", 2, 2)
    data = path.read_bytes()
    with wzdecode.open(data) as stream:
        expected = [p.to_ndarray().tobytes() for p in stream.pictures()]
    got = []
    with wzdecode.Player(got.append, audio=False, picture_buffers=128) as player:
        player.set_rate(200)
        for at in range(0, len(data), 4096):
            player.feed(data[at:at + 4096])
        assert player.wait_delivered(30)
        before = len(pictures_of(got))
        held_back = player.end_of_input()
        assert held_back > 0  # the decoder held back the last pictures for reordering
        assert player.wait_delivered(30)
    assert before + held_back == len(expected)
    assert [p.to_ndarray().tobytes() for p in pictures_of(got)] == expected


def test_end_of_input_calls_are_checked(streams):
    calls = []

    def wait_inside(item):
        if not calls:
            calls.append(item)
            player.wait_delivered(1)  # from the callback: refused, raised from feed

    with wzdecode.Player(wait_inside, direct=True) as player:
        for bad in (-1, float("nan"), float("inf"), 1e12):
            with pytest.raises(ValueError):
                player.wait_delivered(bad)
        with pytest.raises(TypeError):
            player.wait_delivered("1")
        with pytest.raises(ValueError, match="callback"):
            player.feed(streams["std-h264"].read_bytes())
    with pytest.raises(ValueError, match="closed"):
        player.end_of_input()
