# SPDX-License-Identifier: MIT
"""What the Python tests share: the programs under test, the test movies, and runs of
reelscan-batch to compare with."""

import json
import os
import pathlib
import socket
import subprocess
import time

import pytest

SOURCE_DIR = pathlib.Path(os.environ["REELSCAN_SOURCE_DIR"])
TOOL = os.environ["REELSCAN"]
BATCH = os.environ["REELSCAN_BATCH"]


@pytest.fixture(scope="session")
def movies(tmp_path_factory):
    """The test movies' paths (good ones and damaged ones), in name order."""
    folder = tmp_path_factory.mktemp("movies")
    subprocess.run([os.environ["REELSCAN_WRITE_MOVIES"], folder], check=True, timeout=60)
    return sorted(folder.iterdir())


def schema_faults(text):
    """What the published schemas find wrong with the JSON lines of `text`, as the C++ tests'
    validator reports it; empty when every line follows the schema it names."""
    run = subprocess.run(
        ["/usr/bin/python3", SOURCE_DIR / "tests/batch/validate_lines.py", SOURCE_DIR / "schema"],
        input=text,
        capture_output=True,
        text=True,
        timeout=60,
    )
    return run.stdout + run.stderr if run.returncode else ""


def batch_output(paths, *options):
    """The standard output of one local `reelscan-batch --format jsonl` run over `paths`, each
    line checked against its schema."""
    run = subprocess.run(
        [BATCH, "--from", "-", "--format", "jsonl", "--quiet", *options],
        input="".join(f"{path}\n" for path in paths),
        capture_output=True,
        # Names that are not UTF-8 go as the bytes they are.
        encoding="utf-8",
        errors="surrogateescape",
        timeout=60,
    )
    # 1: some movie failed, and still has its line.
    assert run.returncode in (0, 1), run.stderr
    faults = schema_faults(run.stdout)
    assert not faults, faults
    return run.stdout


def batch_lines(paths, *options):
    """The JSON lines of one local reelscan-batch run over `paths`, parsed."""
    return [json.loads(line) for line in batch_output(paths, *options).splitlines()]


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Daemons:
    """Servers a test starts: each on 127.0.0.1, its output in a log file, stopped by its
    process id (asked to end, then killed if it has not within ten seconds)."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.named = {}

    def start(self, name, command, env=None):
        log = open(self.folder / f"{name}.log", "wb")
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env)
        log.close()
        self.processes.append(process)
        self.named[name] = process
        return process

    def log(self, name):
        return (self.folder / f"{name}.log").read_text(errors="replace")

    def stop_all(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)


@pytest.fixture(scope="module")
def daemons(tmp_path_factory):
    started = Daemons(tmp_path_factory.mktemp("daemons"))
    try:
        yield started
    finally:
        started.stop_all()


def wait_for_port(port, process, seconds=30):
    """Whether `process` listens on `port` of 127.0.0.1 within `seconds` (False once it has
    ended)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_for_log(daemons, name, text, seconds=60):
    """Whether the log of the server `name` shows `text` within `seconds` (False once the server
    has ended)."""
    process = daemons.named[name]
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        if text in daemons.log(name):
            return True
        time.sleep(0.05)
    return False


def record_faults(record):
    """What the schemas find wrong with a record of the module, less its page (the module's own
    member)."""
    return schema_faults(json.dumps({key: value for key, value in record.items() if key != "page"}))
