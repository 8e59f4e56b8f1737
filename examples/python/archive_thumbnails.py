#!/usr/bin/env python3
"""Statistics and thumbnails of an archive of recordings, computed on a Dask cluster.

    archive_thumbnails.py RECORDINGS OUT [--every SECONDS] [--scheduler ADDRESS]
                          [--workers N] [--serial]

RECORDINGS is a folder (every file in it) or a glob pattern. For each recording the script
writes one CSV line to OUT/stats.csv (format, duration, key frames, damaged frames, first
and last date, bit rate) and a thumbnail every SECONDS seconds (default 10) as
OUT/thumbnails/<file>-<time>.png. Each file is one task: the task opens the file itself,
so only file names and plain results cross between processes.

Without --scheduler a local cluster is started (distributed.Client() with N worker
processes); with it, the tasks run on that cluster, whose workers must see the same paths.
--serial runs everything in this process, without Dask.
"""

from __future__ import annotations

import argparse
import csv
import glob
import os
import sys

import wzdecode

COLUMNS = ("file", "format", "codec", "width", "height", "duration", "key_frames", "records",
           "damaged", "first_date", "last_date", "bit_rate", "thumbnails", "error")
THUMBNAIL_WIDTH = 160


def recordings(pattern: str) -> list[str]:
    if os.path.isdir(pattern):
        names = [os.path.join(pattern, n) for n in os.listdir(pattern)]
    else:
        names = glob.glob(pattern)
    return sorted(n for n in names if os.path.isfile(n))


def save_thumbnail(picture, path: str) -> None:
    from PIL import Image
    image = Image.fromarray(picture.to_ndarray("rgb24"))
    height = max(1, round(image.height * THUMBNAIL_WIDTH / image.width))
    image.resize((THUMBNAIL_WIDTH, height)).save(path)


def process(path: str, out: str, every: float) -> dict:
    """One recording: its statistics, and its thumbnails written into out/thumbnails."""
    row = dict.fromkeys(COLUMNS, "")
    row["file"] = os.path.basename(path)
    try:
        with wzdecode.open(path) as stream:
            row.update(format=stream.format, key_frames=len(stream.key_frames),
                       records=stream.counts["records"], damaged=stream.counts["damaged"])
            if stream.video:
                row.update(codec=stream.video.codec, width=stream.video.width,
                           height=stream.video.height)
            if stream.duration:
                row["duration"] = f"{stream.duration:.3f}"
                row["bit_rate"] = round(stream.counts["bytes"] * 8 / stream.duration)
            if stream.start_date:
                row["first_date"] = stream.start_date.isoformat(sep=" ")
                row["last_date"] = stream.end_date.isoformat(sep=" ")
            count, next_time = 0, 0.0
            for picture in stream.pictures():
                if picture.time is None or picture.time < next_time:
                    continue
                name = f"{row['file']}-{picture.time:09.3f}.png"
                save_thumbnail(picture, os.path.join(out, "thumbnails", name))
                count += 1
                next_time = picture.time + every
            row["thumbnails"] = count
    except (wzdecode.FormatError, OSError) as error:
        row["error"] = str(error)
    return row


def write_csv(rows: list[dict], path: str) -> None:
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS)
        writer.writeheader()
        writer.writerows(sorted(rows, key=lambda r: r["file"]))


def run(paths: list[str], out: str, every: float, client=None) -> list[dict]:
    """The rows of all recordings: on the Dask client's cluster, or here without one."""
    os.makedirs(os.path.join(out, "thumbnails"), exist_ok=True)
    if client is None:
        return [process(p, out, every) for p in paths]
    futures = client.map(process, paths, out=out, every=every, pure=False)
    return client.gather(futures)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("recordings", help="a folder or a glob pattern")
    parser.add_argument("out", help="folder for stats.csv and thumbnails/")
    parser.add_argument("--every", type=float, default=10.0, help="seconds between thumbnails")
    parser.add_argument("--scheduler", help="address of a Dask scheduler (default: local)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster")
    parser.add_argument("--serial", action="store_true", help="no Dask: one process")
    args = parser.parse_args(argv)
    if args.every <= 0:
        parser.error("--every must be more than 0")
    paths = recordings(args.recordings)
    if not paths:
        print(f"archive_thumbnails: no files match {args.recordings}", file=sys.stderr)
        return 1
    if args.serial:
        rows = run(paths, args.out, args.every)
    else:
        from distributed import Client
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            client = Client(n_workers=args.workers, threads_per_worker=1, processes=True)
        with client:
            rows = run(paths, args.out, args.every, client)
    write_csv(rows, os.path.join(args.out, "stats.csv"))
    print(f"{len(rows)} recordings, {sum(int(r['thumbnails'] or 0) for r in rows)} thumbnails "
          f"in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
