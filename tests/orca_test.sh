#!/usr/bin/env bash
# Hears colourfield as a blind user does: the real screen reader (Orca) in a real X server
# (Xvfb) with a window manager (openbox), on a private session bus with the accessibility
# bus, speaking through speech-dispatcher into ALSA's null device. What Orca says is read
# from its debug log; orca_test.py presses the keys and checks the spoken lines.
# Usage: orca_test.sh COLOURFIELD
# COLOURFIELD_TEST_DISPLAY=N runs the X server on display :N (any free one otherwise).
set -euo pipefail
program=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d)
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
  # COLOURFIELD_ORCA_LOG=FILE keeps Orca's whole log there.
  [ -n "${COLOURFIELD_ORCA_LOG:-}" ] && cp "$work/orca.log" "$COLOURFIELD_ORCA_LOG" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$(realpath "$0")")/xvfb.sh"

# Speech without a sound card: into ALSA's null device, or speech-dispatcher blocks.
cp -r /etc/speech-dispatcher "$work/speechd"
printf 'AudioOutputMethod "alsa"\nAudioALSADevice "null"\n' >>"$work/speechd/speechd.conf"
mkdir -p "$work/orca-prefs" "$work/home"

export DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR=$work PROGRAM=$program HERE=$here \
  WORK=$work HOME=$work/home
chmod 700 "$work"
# Everything on the private bus ends with it.
dbus-run-session -- bash -c '
  set -euo pipefail
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
  /usr/libexec/at-spi2-registryd &
  registry=$!
  mkdir -p "$XDG_RUNTIME_DIR/speech-dispatcher"
  speech-dispatcher -s -t 0 -C "$WORK/speechd" -c unix_socket \
    -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" >"$WORK/speechd.log" 2>&1 &
  speechd=$!
  openbox >"$WORK/openbox.log" 2>&1 &  # focus returns to the window after a modal box
  wm=$!
  # The window must open under the window manager, or it never gets the focus Orca follows.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  status=0
  /usr/bin/python3 "$HERE/orca_test.py" || status=$?
  kill "$wm" "$speechd" "$registry" "$launcher" 2>/dev/null || true
  exit $status
'
