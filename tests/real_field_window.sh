#!/usr/bin/env bash
# A field window in a real X server (Xvfb): the pixels on screen are those of the command
# line's picture at the zoom shown, fitted at first, then after Ctrl+- and Ctrl++.
# Usage: real_field_window.sh COLOURFIELD
set -euo pipefail
program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
chmod 700 "$work"
source "$here/xvfb.sh"

# Every kind of pixel: no-data, negative values, a wide range.
printf '3 -2.5 7 1e3 4 4 0\n1 nan 2 8 -9 3 2\n5 6 7.25 8 9 10 11\n-1 0.001 0 250 6 6 6\n' >"$work/grid.txt"
"$program" "$work/grid.txt" &
app=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^grid.txt' | head -n 1)
shot() { import -window root -depth 8 "$work/shot.ppm"; }

# Fitted at first: the largest zoom whose picture the screen shows whole (drawn on the window's
# threads: given up to 10 s).
for zoom in 100 64 32 16 8 4 2 1; do
  "$program" --render "$work/grid.txt" --cell "$zoom" --output "$work/r$zoom.ppm" --quiet
done
found=""
for _ in $(seq 40); do
  shot
  for zoom in 100 64 32 16 8 4 2 1; do
    if /usr/bin/python3 "$here/screen_shows.py" "$work/shot.ppm" "$work/r$zoom.ppm"; then
      found=$zoom
      break 2
    fi
  done
  sleep 0.25
done
[ -n "$found" ] || { echo "FAIL the fitted picture is not on screen at any zoom"; exit 1; }
echo "ok fitted: --render --cell $found, every pixel, on screen"

# Waits up to 10 s for the screen to show picture (a --render of the grid) whole.
expect_screen() {  # expect_screen PICTURE WHAT
  for _ in $(seq 40); do
    sleep 0.25
    shot
    /usr/bin/python3 "$here/screen_shows.py" "$work/shot.ppm" "$1" && { echo "ok $2"; return; }
  done
  echo "FAIL $2"
  exit 1
}

# Ctrl+-: a zoom level out, the picture again at its spacing.
xdotool windowfocus --sync "$wid" 2>/dev/null || true
eval "$(xdotool getwindowgeometry --shell "$wid")"  # X, Y, WIDTH, HEIGHT
xdotool mousemove --window "$wid" $((WIDTH / 3)) $((HEIGHT / 3)) click 1
xdotool key --window "$wid" ctrl+minus
# (Below one pixel a node the picture is the means, which --render does not draw.)
[ "$found" != 1 ] || { echo "FAIL fitted at 1 pixel a node: the screen is too small"; exit 1; }
levels=(1 2 4 8 16 32 64 100)
for i in "${!levels[@]}"; do [ "${levels[$i]}" = "$found" ] && out=${levels[$((i - 1))]}; done
expect_screen "$work/r$out.ppm" "Ctrl+- shows --render --cell $out"

# Ctrl++: back to the fitted zoom.
xdotool key --window "$wid" ctrl+plus
expect_screen "$work/r$found.ppm" "Ctrl++ shows --render --cell $found again"
