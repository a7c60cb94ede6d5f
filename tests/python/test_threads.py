# SPDX-License-Identifier: MIT
"""Conversions on two threads run at once: the GIL is released inside reelscan.convert. This
imports the test build of the module, whose conversions can be made to meet inside the call."""

import contextlib
import threading

import reelscan
from reelscan import _reelscan as probe


@contextlib.contextmanager
def meeting(parties, seconds):
    """Conversions wait inside the call for `parties` of them, `seconds` at most; yields the
    count of those that met."""
    probe._probe_arm(parties, seconds)
    try:
        yield probe._probe_met
    finally:
        probe._probe_arm(0, 0)


def convert_on_threads(data, count):
    results = [None] * count

    def work(i):
        results[i] = reelscan.convert(data)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
        assert not thread.is_alive()
    return results


def test_two_threads_are_inside_the_conversion_at_once(movies):
    data = next(path for path in movies if path.name == "packed.qmv").read_bytes()
    expected = reelscan.convert(data)
    # Each conversion waits inside the call until both are there. Had the first kept the GIL,
    # the second could not have entered, and the first would have given up waiting.
    with meeting(2, 30.0) as met:
        assert convert_on_threads(data, 2) == [expected, expected]
        assert met() == 2


def test_a_conversion_alone_does_not_meet(movies):
    # The meeting point itself can fail: one conversion waits in vain, and still converts.
    data = movies[0].read_bytes()
    expected = reelscan.convert(data)
    with meeting(2, 0.1) as met:
        assert convert_on_threads(data, 1) == [expected]
        assert met() == 0
