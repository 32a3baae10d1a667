#!/usr/bin/env bash
# Reads colourfield as a screen reader does: a real X server (Xvfb), a private session bus
# with the accessibility bus and registry on it, and a pyatspi client (screen_reader.py)
# that presses, types and listens through AT-SPI.
# Usage: screen_reader.sh COLOURFIELD
set -euo pipefail
program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d)
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$(realpath "$0")")/xvfb.sh"

export DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR=$work PROGRAM=$program HERE=$here
chmod 700 "$work"
# Everything on the private bus ends with it.
dbus-run-session -- bash -c '
  set -euo pipefail
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
  /usr/libexec/at-spi2-registryd &
  registry=$!
  sleep 1
  QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$PROGRAM" &
  app=$!
  status=0
  /usr/bin/python3 "$HERE/screen_reader.py" || status=$?
  kill "$app" "$registry" "$launcher" 2>/dev/null || true
  exit $status
'
