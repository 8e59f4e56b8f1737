#!/usr/bin/env python3
"""examples/gstreamer/serve_rtsp.py played by ffprobe, a real RTSP client: the codec, the
picture size and the frame count of the whole recording and of ?from= a time and a date.

    rtsp_serve_test.py WZTOOL SERVE_RTSP_PY WORK_DIR   (GST_PLUGIN_PATH names the plugin)
"""
import os
import socket
import subprocess
import sys
import time

SERVER_START_LIMIT_S = 30
CLIENT_LIMIT_S = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def probe(url):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", url],
        capture_output=True, text=True, timeout=CLIENT_LIMIT_S)
    return out.stdout.strip(), out.stderr.strip()


def main():
    wztool, serve, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    # Four seconds at 25 fps with a key frame a second, dated from 2025-06-01 12:00:00.
    recordings = {
        "h264": (["--format", "std", "--codec", "h264", "--size", "352x288"], "h264,352,288"),
        "mpeg4": (["--format", "new", "--codec", "mpeg4", "--size", "320x240"], "mpeg4,320,240"),
    }
    for name, (options, _) in recordings.items():
        subprocess.run([wztool, "sample", os.path.join(work, name + ".wzav"), "--seconds", "4", *options],
                       check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    server = subprocess.Popen([sys.executable, serve, work, "--port", str(port), "--address", "127.0.0.1"],
                              stdout=subprocess.PIPE, text=True)
    failures = []
    try:
        served = []
        deadline = time.monotonic() + SERVER_START_LIMIT_S
        while len(served) < len(recordings) and time.monotonic() < deadline:
            line = server.stdout.readline()
            if not line:
                break
            served.append(line.strip())
        expected_urls = sorted(f"rtsp://127.0.0.1:{port}/{n}" for n in recordings)
        if sorted(served) != expected_urls:
            failures.append(f"served {served}, expected {expected_urls}")
        cases = {"h264": [("", 100), ("?from=2", 50), ("?from=0:03", 25)],
                 "mpeg4": [("", 100), ("?from=2025-06-01T12:00:01", 75)]}
        for name, (_, stream) in recordings.items():
            for query, frames in cases[name]:
                url = f"rtsp://127.0.0.1:{port}/{name}{query}"
                got, errors = probe(url)
                if got != f"{stream},{frames}":
                    failures.append(f"{url}: {got!r}, expected {stream},{frames} ({errors})")
    finally:
        server.terminate()
        server.wait(timeout=10)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
