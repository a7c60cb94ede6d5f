# SPDX-License-Identifier: MIT
"""The engine recipes under examples/engines: each is what the README shows, and the Spark and
Hadoop ones, which cannot run here, run against stand-ins that do what those engines do with
them. The Dask and GNU parallel recipes run for real in their own tests."""

import pathlib
import runpy
import shlex
import subprocess

import pytest

from conftest import BATCH, SOURCE_DIR, batch_output

RECIPES = SOURCE_DIR / "examples/engines"
STANDINS = pathlib.Path(__file__).parent / "standins"


@pytest.mark.parametrize(
    "name", ["parallel_ssh.sh", "hadoop_streaming.sh", "spark_convert.py", "dask_convert.py"]
)
def test_readme_shows_the_recipe(name):
    lines = (RECIPES / name).read_text().splitlines(keepends=True)
    shown = "".join(line for line in lines if "SPDX-License-Identifier" not in line)
    if shown not in (SOURCE_DIR / "README.md").read_text():
        pytest.fail(f"the README does not show examples/engines/{name} as it is")


@pytest.fixture
def listing(movies, tmp_path):
    """A list of the test movies and of one that does not exist, one name a line."""
    names = [*map(str, movies), str(tmp_path / "missing.qmv")]
    path = tmp_path / "movies.txt"
    path.write_text("".join(f"{name}\n" for name in names))
    return path, names


@pytest.fixture
def failing_batch(tmp_path):
    """A folder whose reelscan-batch fails as on a usage error."""
    folder = tmp_path / "failing"
    folder.mkdir()
    (folder / "reelscan-batch").write_text("#!/bin/sh\nexit 2\n")
    (folder / "reelscan-batch").chmod(0o755)
    return folder


class Partitions:
    """An RDD as lists of elements, one per partition."""

    def __init__(self, partitions):
        self.partitions = partitions

    def pipe(self, command, env=None, checkCode=False):
        # What pyspark's RDD.pipe does with each partition: the command split by shlex, run with
        # `env` alone as its environment, each element written as one line.
        piped = []
        for elements in self.partitions:
            run = subprocess.run(
                shlex.split(command),
                env=env or {},
                input="".join(str(e).rstrip("\n") + "\n" for e in elements).encode(),
                stdout=subprocess.PIPE,
                timeout=60,
            )
            if checkCode and run.returncode:
                raise RuntimeError(f"Pipe function `{command}' exited with error code {run.returncode}")
            piped.append([line.decode() for line in run.stdout.splitlines()])
        return Partitions(piped)

    def collect(self):
        return [element for elements in self.partitions for element in elements]


class SparkContext:
    defaultParallelism = 2

    def textFile(self, name, minPartitions=None):
        # A small file as Hadoop splits it: minPartitions pieces of about equal size, each line
        # in the piece where it starts.
        data = pathlib.Path(name).read_bytes()
        size = -(-len(data) // minPartitions)
        pieces = [[] for _ in range(-(-len(data) // size))]
        offset = 0
        for line in data.splitlines(keepends=True):
            pieces[offset // size].append(line.rstrip(b"\n").decode())
            offset += len(line)
        return Partitions(pieces)


def test_spark_recipe_pipes_each_partition_through_reelscan_batch(listing, failing_batch):
    convert_list = runpy.run_path(str(RECIPES / "spark_convert.py"))["convert_list"]
    path, names = listing
    env = {"PATH": f"{pathlib.Path(BATCH).parent}:/usr/bin:/bin"}
    lines = convert_list(SparkContext(), str(path), partitions=3, env=env)
    assert len(lines.partitions) == 3
    assert "".join(f"{line}\n" for line in lines.collect()) == batch_output(names)
    # Four pieces per core unless told.
    assert len(convert_list(SparkContext(), str(path), env=env).partitions) == 8
    with pytest.raises(RuntimeError):
        convert_list(SparkContext(), str(path), env={"PATH": f"{failing_batch}:/usr/bin:/bin"})


def run_hadoop_recipe(path, tmp_path, batch_dir):
    home = tmp_path / "hadoop"
    jar = home / "share/hadoop/tools/lib/hadoop-streaming-3.3.6.jar"
    jar.parent.mkdir(parents=True)
    jar.touch()
    env = {"PATH": f"{STANDINS}:{batch_dir}:/usr/bin:/bin", "HADOOP_HOME": str(home), "NAMES": "3"}
    output = tmp_path / "results"
    run = subprocess.run(["sh", RECIPES / "hadoop_streaming.sh", path, output], env=env,
                         capture_output=True, text=True, timeout=120)
    return run, output


def test_hadoop_recipe_gives_each_map_task_a_few_names(listing, tmp_path, failing_batch):
    path, names = listing
    run, output = run_hadoop_recipe(path, tmp_path, pathlib.Path(BATCH).parent)
    assert run.returncode == 0, run.stderr
    parts = sorted(output.iterdir())
    assert len(parts) == -(-len(names) // 3)
    assert "".join(part.read_text() for part in parts) == batch_output(names)
    failed, _ = run_hadoop_recipe(path, tmp_path / "failing", failing_batch)
    assert failed.returncode != 0
