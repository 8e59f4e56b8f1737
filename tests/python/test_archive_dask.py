"""The archive example on a local Dask cluster against a serial run."""
import importlib
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

EXAMPLE = pathlib.Path(__file__).parents[2] / "examples" / "python" / "archive_thumbnails.py"


def load_example():
    """Imports the example by its name from its folder, as the workers do."""
    folder = str(EXAMPLE.parent)
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module(EXAMPLE.stem)


@pytest.fixture
def archive(streams, tmp_path):
    """Six recordings: every format and codec, std/H.264 damaged."""
    folder = tmp_path / "archive"
    folder.mkdir()
    for kind, path in streams.items():
        if kind != "std-h264":
            shutil.copy(path, folder / path.name)
    return folder


def test_local_cluster_equals_serial_run(archive, tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    example = load_example()
    paths = example.recordings(str(archive))
    assert len(paths) == 6
    serial, parallel = tmp_path / "serial", tmp_path / "parallel"
    example.write_csv(example.run(paths, str(serial), 1.0), serial / "stats.csv")
    # Workers import the example by name: they see its folder through PYTHONPATH.
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join(
        [str(EXAMPLE.parent), os.environ.get("PYTHONPATH", "")]))
    monkeypatch.syspath_prepend(str(EXAMPLE.parent))
    import archive_thumbnails  # the module the tasks are pickled against
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        rows = archive_thumbnails.run(paths, str(parallel), 1.0, client)
        # The command line, on the same cluster through its scheduler's address.
        by_address = tmp_path / "by-address"
        subprocess.run([sys.executable, str(EXAMPLE), str(archive), str(by_address), "--every",
                        "1", "--scheduler", cluster.scheduler_address], check=True,
                       capture_output=True)
    archive_thumbnails.write_csv(rows, parallel / "stats.csv")
    assert (parallel / "stats.csv").read_text() == (serial / "stats.csv").read_text()
    assert (by_address / "stats.csv").read_text() == (serial / "stats.csv").read_text()
    thumbs = sorted(p.name for p in (serial / "thumbnails").iterdir())
    assert len(thumbs) >= 5 * 3  # three seconds each; the damaged one may lose some
    assert thumbs == sorted(p.name for p in (parallel / "thumbnails").iterdir())
    for name in thumbs:
        assert (parallel / "thumbnails" / name).read_bytes() == \
            (serial / "thumbnails" / name).read_bytes()
    text = (serial / "stats.csv").read_text()
    assert "damaged-std-h264.wz" in text
    damaged = [r for r in rows if r["file"].startswith("damaged")][0]
    assert int(damaged["damaged"]) > 0
