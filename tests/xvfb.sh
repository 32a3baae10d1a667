# Sourced by the tests that need a real X server: starts Xvfb (1024 x 768) with its display
# number written to $work/display, sets xvfb to its process (for the caller's cleanup) and
# exports DISPLAY. COLOURFIELD_TEST_DISPLAY=N runs it on display :N, any free one otherwise.
# Nothing may scale the window: positions and pixels are checked at scale 1.
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI QT_AUTO_SCREEN_SCALE_FACTOR
if [ -n "${COLOURFIELD_TEST_DISPLAY:-}" ]; then
  Xvfb ":$COLOURFIELD_TEST_DISPLAY" -screen 0 1024x768x24 -nolisten tcp &
  xvfb=$!
  echo "$COLOURFIELD_TEST_DISPLAY" >"$work/display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$COLOURFIELD_TEST_DISPLAY" ] && break; sleep 0.1; done
else
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
fi
export DISPLAY=":$(cat "$work/display")"
