# The window's 3 x 3 grid as a 201 x 201 PPM picture (colourfield --render --cell 100), and
# the colours of five values, from Python.
import numpy as np
import colourfield

grid = np.array([[442, 440, 440], [452, 470, 440], [463, 448, 440]])  # rows, top first
picture = colourfield.render(grid, cell=100)  # uint8, (height, width, 3)
with open("field.ppm", "wb") as out:
    out.write(b"P6\n%d %d\n255\n" % picture.shape[1::-1] + picture.tobytes())
rgb = colourfield.colours(np.linspace(0, 1, 5), 0, 1)  # uint8, (5, 3): blue to red
print(" ".join("#%02X%02X%02X" % tuple(c) for c in rgb))
