"""Ctrl+C during a long call: KeyboardInterrupt comes out of it, its threads stopped, where
the call left alone would run for a minute or more. The grids and values are one number
broadcast (strides 0), and the pictures' and colours' memory is touched only as it is
written: the calls cost time, not memory."""
import faulthandler
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import colourfield

# Far longer than an interrupted call takes (a fraction of a second), far shorter than any of
# these calls left alone: a call that does not stop is ended here, with its stack printed.
WATCHDOG = 10

# Subnormal values, on the exact path and slow on most machines.
CALLS = {
    "survey": lambda: colourfield.render(np.broadcast_to(0.5, (2**20, 2**20)), vmin=0, vmax=1,
                                         size=(2, 2)),
    "drawing": lambda: colourfield.render(np.broadcast_to(5e-311, (2, 2)), vmin=0, vmax=1e-310,
                                          size=(20000, 20000), threads=2),
    "colours": lambda: colourfield.colours(np.broadcast_to(1e-310, 2**30), 0, 1e-310,
                                           threads=1),
    "colours in slices": lambda: colourfield.colours(np.broadcast_to(1e-310, 2**30), 0, 1e-310,
                                                     threads=3),
}


def threads():
    """The process's threads, by the kernel's ids."""
    return set(os.listdir("/proc/self/task"))


@pytest.fixture
def watchdog():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    faulthandler.dump_traceback_later(WATCHDOG, exit=True, file=sys.__stderr__)
    yield
    faulthandler.cancel_dump_traceback_later()
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_ctrl_c_stops_a_long_call(watchdog, call):
    before = threads()
    timer = threading.Timer(0.3, signal.pthread_kill,
                            (threading.main_thread().ident, signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        call()
    timer.join()
    # The call's own threads are gone (the kernel forgets a joined thread within moments).
    deadline = time.monotonic() + 5
    while threads() - before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not threads() - before
    # And the module works on.
    assert colourfield.colours([0, 1], 0, 1).tolist() == [[0, 0, 255], [255, 0, 0]]
