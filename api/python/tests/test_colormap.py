"""colourfield.colormap() and colourfield.cmap: matplotlib's colour map of the scale, made
only when asked for (the module imports without matplotlib), close to the exact colours."""
import subprocess
import sys

import numpy as np
import pytest

try:
    import matplotlib
    matplotlib.use("Agg")
except ImportError:
    pytest.exit("SKIP: no matplotlib (python3-matplotlib): the colour map cannot be made",
                returncode=77)

import colourfield  # noqa: E402


def test_importing_the_module_leaves_matplotlib_alone():
    code = ("import sys, colourfield; colourfield.colours([1.0], 0, 2); "
            "assert 'matplotlib' not in sys.modules, 'imported'; "
            "import numpy; assert colourfield.cmap.name == 'colourfield'; "
            "assert 'matplotlib' in sys.modules")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def test_the_colour_map_is_the_scale_within_a_step():
    cmap = colourfield.colormap()
    assert isinstance(cmap, matplotlib.colors.ListedColormap) and cmap.N == 1024
    assert colourfield.cmap is colourfield.cmap
    assert cmap(0.0) == (0.0, 0.0, 1.0, 1.0) and cmap(1.0) == (1.0, 0.0, 0.0, 1.0)
    assert cmap(0.5, bytes=True) == (0, 255, 0, 255)
    values = np.random.default_rng(3).uniform(0, 1, 100_000)
    exact = colourfield.colours(values, 0, 1).astype(int)
    approximate = cmap(values, bytes=True)[:, :3].astype(int)
    # matplotlib takes the entry a value falls in: within a step or two of the scale.
    assert np.abs(approximate - exact).max() <= 2
    assert (approximate != exact).any()  # approximate, as documented
    coarse = colourfield.colormap(5)
    assert [coarse(i / 4, bytes=True)[:3] for i in range(5)] == [
        (0, 0, 255), (0, 255, 255), (0, 255, 0), (255, 255, 0), (255, 0, 0)]
    for n in (1, 2.5, True):
        with pytest.raises(ValueError):
            colourfield.colormap(n)
    with pytest.raises(AttributeError, match="no attribute 'cmap2'"):
        colourfield.cmap2
