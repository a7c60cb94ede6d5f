# SPDX-License-Identifier: MIT
"""The movies named on standard input, one per line, converted on a Dask cluster by the
reelscan module; their records come out as JSON lines on standard output, in the list's order.

    find /shared/movies -name '*.qmv' | python3 dask_convert.py tcp://scheduler:8786 > movies.jsonl

Each task converts NAMES movies (1000 unless the environment says) in a worker's process,
reading them under the names given (a file system every worker shares). A line is the one
reelscan-batch writes for the movie, but for `mtime`, which a movie converted in memory does
not have. A movie that cannot be read has no line: it is named on standard error, and the
status is 1.
"""

import base64
import json
import os
import sys

import reelscan
from dask.distributed import Client

NAMES = int(os.environ.get("NAMES", "1000"))


def named(record, name):
    """`record` under `name` (bytes) as reelscan-batch names a movie: `path` when the name is
    UTF-8, otherwise `path_bytes`, its bytes in base64."""
    try:
        member = ("path", name.decode())
    except UnicodeDecodeError:
        member = ("path_bytes", base64.b64encode(name).decode())
    return dict(member if key == "path" else (key, value) for key, value in record.items())


def convert_names(names):
    """The records of `names`, and the names that could not be read with the reason."""
    records, unread = [], []
    for name in names:
        try:
            with open(name, "rb") as movie:
                data = movie.read()
        except OSError as error:
            unread.append((name, error.strerror))
            continue
        records.append(named(reelscan.convert(data), name))
    return records, unread


def main():
    # Names are bytes, whatever the locale: a name need not be text.
    names = sys.stdin.buffer.read().splitlines()
    chunks = [names[i : i + NAMES] for i in range(0, len(names), NAMES)]
    status = 0
    with Client(sys.argv[1]) as client:
        for task in client.map(convert_names, chunks, pure=False):
            records, unread = task.result()
            for record in records:
                print(json.dumps(record, ensure_ascii=False, separators=(",", ":")))
            for name, reason in unread:
                print(f"dask_convert.py: {os.fsdecode(name)}: {reason}", file=sys.stderr)
                status = 1
            task.release()
    return status


if __name__ == "__main__":
    sys.exit(main())
