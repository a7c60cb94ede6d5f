# SPDX-License-Identifier: MIT
"""The Dask recipe on a cluster of this machine: a scheduler and two worker processes on
127.0.0.1, started and stopped here; its lines are those of one local reelscan-batch run."""

import json
import os
import subprocess
import sys

import pytest

from conftest import (
    SOURCE_DIR,
    batch_lines,
    free_port,
    record_faults,
    wait_for_log,
    wait_for_port,
)

RECIPE = SOURCE_DIR / "examples/engines/dask_convert.py"


@pytest.fixture(scope="module")
def scheduler(daemons, tmp_path_factory):
    """The address of a scheduler with two single-threaded workers, each its own process."""
    env = dict(os.environ, DASK_CONFIG=str(tmp_path_factory.mktemp("dask-config")))
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    python = [sys.executable, "-m"]
    scheduler = [*python, "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                 "--port", str(port), "--no-dashboard", "--idle-timeout", "300s"]
    worker = [*python, "distributed.cli.dask_worker", address, "--host", "127.0.0.1",
              "--nthreads", "1", "--no-nanny", "--no-dashboard", "--death-timeout", "60"]
    process = daemons.start("scheduler", scheduler, env)
    # Workers wait for their scheduler: all three start at once.
    for i in range(2):
        daemons.start(f"worker{i}", [*worker, "--local-directory", str(daemons.folder / f"w{i}")],
                      env)
    assert wait_for_port(port, process), daemons.log("scheduler")
    for i in range(2):
        assert wait_for_log(daemons, f"worker{i}", "Registered to"), daemons.log(f"worker{i}")
    return address, env


def test_recipe_gives_the_lines_of_one_local_run(scheduler, movies, tmp_path):
    address, env = scheduler
    missing = tmp_path / "missing.qmv"
    # A name need not be UTF-8; the batch gives its bytes.
    odd = tmp_path / os.fsdecode(b"caf\xe9.qmv")
    odd.write_bytes(movies[0].read_bytes())
    names = [*movies, odd, missing]
    run = subprocess.run(
        [sys.executable, RECIPE, address],
        input="".join(f"{name}\n" for name in names),
        capture_output=True,
        encoding="utf-8",
        errors="surrogateescape",
        timeout=120,
        env=dict(env, NAMES="3"),
    )
    # The movie that cannot be read has no line, and is named.
    assert run.returncode == 1, run.stderr
    assert f"{missing}: No such file or directory" in run.stderr
    records = [json.loads(line) for line in run.stdout.splitlines()]
    assert not [fault for record in records for fault in record_faults(record)]
    local = batch_lines(names)
    assert local[-1]["error"]["code"] == "cannot_open" and "path_bytes" in local[-2]
    # Member for member, in the batch's order.
    assert [list(record.items()) for record in records] == [
        list(dict(line, mtime=None).items()) for line in local[:-1]
    ]
