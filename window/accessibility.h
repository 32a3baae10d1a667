#pragma once
// What a screen reader finds in the window beyond Qt's defaults: the window as a window
// (frame), the field image and the swatch as images, the grid as a table of its nine cells
// with no hidden header objects, every line edit with whole text-attribute runs (Qt 6.4 gives
// empty ones, and Orca then drops a text's last character), and the announcer as a
// notification, which Orca speaks as it is shown.

// Installs the interfaces for the window's classes; once is enough, more is harmless.
void InstallAccessibility();
