"""Runs pytest (python3-pytest) on the files given, as ctest asks; without pytest, says so and
exits 77, ctest's skip."""
import sys

try:
    import pytest
except ImportError:
    print("SKIP: no pytest (python3-pytest) for this python3")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
