"""What the module's tests share: the module, the command line it must agree with byte for
byte, and the exact model (tests/exact_model.py). ctest gives their places: PYTHONPATH,
COLOURFIELD_EXE and COLOURFIELD_MODEL."""
import os
import subprocess
import sys

import pytest

try:
    import numpy  # noqa: F401
except ImportError:
    pytest.exit("SKIP: this python3 has no numpy (python3-numpy), which the module takes",
                returncode=77)

import colourfield  # noqa: E402  (the module under test: failing to import is a failure)

EXE = os.environ.get("COLOURFIELD_EXE", "")
if not os.access(EXE, os.X_OK):
    raise RuntimeError(f"COLOURFIELD_EXE={EXE!r}: no command line to compare with")
sys.path.insert(0, os.environ.get("COLOURFIELD_MODEL", os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "tests")))


def run(*args, stdin=b"", check=True):
    """The command line with args; its result (stdout, stderr as bytes)."""
    result = subprocess.run([EXE, *map(str, args)], input=stdin, capture_output=True,
                            env={**os.environ, "LC_ALL": "C.UTF-8", "QT_QPA_PLATFORM": "offscreen"})
    if check and result.returncode != 0:
        raise AssertionError(f"colourfield {' '.join(map(str, args))}: "
                             f"{result.stderr.decode(errors='replace')}")
    return result


@pytest.fixture
def cli():
    return run
