"""Exact colours on colourfield's five-stop scale (blue, cyan, green, yellow, red) and exact
field pictures, for numpy arrays: bit for bit those of colourfield's command line and window.

    import numpy as np, colourfield
    rgb = colourfield.colours(np.linspace(0, 1, 5), 0, 1)   # uint8, shape (5, 3)
    picture = colourfield.render(np.array([[442, 452], [440, 470]]), cell=50)  # (51, 51, 3)

colours() and render() are the library's; colormap() (and the attribute cmap) is a matplotlib
colour map of the same scale for quick looks, approximate.
"""
from ._colourfield import __version__, colours, render

__all__ = ["__version__", "colours", "render", "colormap"]


def colormap(n=1024):
    """The scale as a matplotlib ListedColormap named "colourfield", of n colours: the exact
    colours of n values evenly spaced from 0 to 1 (n from 2).

    Approximate: matplotlib gives a value the colour of the entry it falls in, so colours
    may differ from colours() by a step of the scale, and more where n is small. Use
    colours() or render() where the colours must be exact. Needs matplotlib (imported here,
    not when colourfield is)."""
    import numpy
    from matplotlib.colors import ListedColormap

    if isinstance(n, bool) or not isinstance(n, int) or n < 2:
        raise ValueError(f"n must be a whole number from 2, not {n!r}")
    return ListedColormap(colours(numpy.linspace(0.0, 1.0, n), 0.0, 1.0) / 255.0,
                          name="colourfield")


def __getattr__(name):
    # cmap made on first use, so that importing colourfield does not import matplotlib.
    if name == "cmap":
        value = colormap()
        globals()["cmap"] = value
        return value
    raise AttributeError(f"module 'colourfield' has no attribute {name!r}")
