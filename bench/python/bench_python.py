#!/usr/bin/env python3
"""Figures of the Python package on D1 (704x576) H.264 streams, all in one run:

  1. pictures() with to_ndarray("yuv420p") against the C API's direct-delivery picture rate
     (direct_delivery_bench, its best chunk size) on the same stream;
  2. records() in records per second;
  3. a process pool decoding 8 files with 4 workers against 1 worker, and a thread pool
     likewise (the GIL is released while the library decodes).

    PYTHONPATH=build/python /usr/bin/python3 bench/python/bench_python.py build

Speed is only reported: nothing here fails on a figure.
"""

import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import wzdecode


def decode_all(path: str) -> int:
    count = 0
    with wzdecode.open(path) as stream:
        for picture in stream.pictures():
            picture.to_ndarray("yuv420p")
            count += 1
    return count


def best_rate(work, repeats=5):
    """Items per second of the fastest of a few runs of work() -> items."""
    best = 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        items = work()
        best = max(best, items / (time.perf_counter() - start))
    return best


def pool_seconds(paths, workers, kind=concurrent.futures.ProcessPoolExecutor):
    with kind(max_workers=workers) as pool:
        list(pool.map(decode_all, paths[:workers]))  # start the workers first
        start = time.perf_counter()
        list(pool.map(decode_all, paths))
        return time.perf_counter() - start


def main(build: pathlib.Path) -> int:
    wztool = build / "bin" / "wztool"
    c_bench = build / "bin" / "direct_delivery_bench"
    with tempfile.TemporaryDirectory() as tmp:
        d1 = pathlib.Path(tmp) / "d1.wz"
        subprocess.run([wztool, "sample", d1, "--size", "704x576", "--seconds", "20"],
                       check=True, capture_output=True)
        # Both on one processor (the C program inherits it), interleaved, best of each: the
        # processors differ in speed and the machine's load changes meanwhile.
        every_cpu = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {sorted(every_cpu)[-1]})
        c_rate = py_rate = 0.0
        for _ in range(5):
            result = subprocess.run([c_bench, d1, "--benchmark_format=json"],
                                    check=True, capture_output=True, text=True)
            c_rate = max([c_rate] + [b["items_per_second"]
                                     for b in json.loads(result.stdout)["benchmarks"]])
            py_rate = max(py_rate, best_rate(lambda: decode_all(str(d1)), repeats=3))
        print(f"pictures, D1 H.264: C direct delivery {c_rate:.0f}/s, "
              f"pictures()+to_ndarray(\"yuv420p\") {py_rate:.0f}/s: "
              f"{100 * py_rate / c_rate:.1f} % of C")

        # Five minutes of D1, so that each pass reads many records.
        long = pathlib.Path(tmp) / "d1-long.wz"
        subprocess.run([wztool, "sample", long, "--size", "704x576", "--seconds", "300"],
                       check=True, capture_output=True)
        with wzdecode.open(long) as stream:
            records = best_rate(lambda: sum(1 for _ in stream.records()), repeats=10)
            counted = stream.counts["records"]
        print(f"records(): {records / 1e6:.2f} M records/s ({counted} records per pass)")

        os.sched_setaffinity(0, every_cpu)

        paths = []
        for i in range(8):
            path = pathlib.Path(tmp) / f"pool{i}.wz"
            subprocess.run([wztool, "sample", path, "--size", "704x576", "--seconds", "30"],
                           check=True, capture_output=True)
            paths.append(str(path))
        one = pool_seconds(paths, 1)
        four = pool_seconds(paths, 4)
        print(f"process pool, 8 files: 1 worker {one:.2f} s, 4 workers {four:.2f} s: "
              f"{one / four:.2f}x (load average {os.getloadavg()[0]:.1f} on "
              f"{os.cpu_count()} cores)")
        threads = concurrent.futures.ThreadPoolExecutor
        one, four = pool_seconds(paths, 1, threads), pool_seconds(paths, 4, threads)
        print(f"thread pool, 8 files: 1 thread {one:.2f} s, 4 threads {four:.2f} s: "
              f"{one / four:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")))
