#!/usr/bin/env bash
# Starts colourfield in a real X server (Xvfb), clicks its buttons as a user would and
# checks the colours on screen.
# Usage: real_window.sh COLOURFIELD [SCREENSHOT.png|""] [ARGUMENTS FOR COLOURFIELD...]
set -euo pipefail
program=$1
screenshot=${2:-}
shift $(($# < 2 ? $# : 2))

work=$(mktemp -d)
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
chmod 700 "$work"

source "$(dirname "$(realpath "$0")")/xvfb.sh"

"$program" "$@" &
app=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Form1$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$wid")"  # X, Y, WIDTH, HEIGHT
[ "$WIDTH x $HEIGHT" = "459 x 349" ] || { echo "window is $WIDTH x $HEIGHT"; exit 1; }

click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep 0.5; }
# Colour of the screen pixel at window position (x, y), as "r,g,b".
pixel() {
  import -window root "$work/shot.png"
  convert "$work/shot.png" -crop "1x1+$((X + $1))+$((Y + $2))" -depth 8 txt:- |
    sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}
expect() {  # expect NAME x y r,g,b: waits up to 10 s for the screen to show it
  local got
  for _ in $(seq 40); do
    got=$(pixel "$2" "$3")
    [ "$got" = "$4" ] && break
    sleep 0.25
  done
  if [ "$got" != "$4" ]; then
    echo "FAIL $1: pixel ($2, $3) is $got, want $4"
    exit 1
  fi
  echo "ok $1"
}

expect "swatch white at start" 200 48 255,255,255
click 344 240   # Button1
click 77 108    # Color
expect "field red at node 470" $((34 + 100)) $((136 + 100)) 255,0,0
expect "field blue at node 440" $((34 + 100)) 136 0,0,255
expect "swatch green for 50 of 0..100" 200 48 0,255,0

[ -z "$screenshot" ] || import -window root -crop "$((WIDTH + 40))x$((HEIGHT + 40))+$((X - 20))+$((Y - 20))" "$screenshot"

# A bad Max: the error box appears and the window carries on.
click 100 50
xdotool key --window "$wid" ctrl+a
xdotool type --window "$wid" abc
click 77 108
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^colourfield$' | tail -n 1)
[ -n "$box" ] || { echo "FAIL no error box"; exit 1; }
echo "ok error box shown"
xdotool windowfocus --sync "$box" key Return
sleep 0.5
if xdotool search --onlyvisible --name '^colourfield$' >/dev/null; then
  echo "FAIL the error box did not close"
  exit 1
fi
expect "swatch unchanged after the error" 200 48 0,255,0
echo "real window: all checks passed"
