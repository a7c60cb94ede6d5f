# SPDX-License-Identifier: MIT
"""The text and links of QMV movies, from Python.

reelscan.convert(data) converts one movie held in memory and returns its record: the object
that `reelscan-batch --format jsonl` writes as a JSON line (the same members, the same
schema), and its HTML page when asked for. The conversion is the reelscan library's own, and
the GIL is released while it runs. See help(reelscan.convert).
"""

from ._reelscan import __version__, convert

__all__ = ["__version__", "convert"]
