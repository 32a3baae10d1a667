#!/usr/bin/env bash
# Time from process start to the window shown under Xvfb, and the peak memory of the
# process, over RUNS starts. Prints JSON with the medians. Usage: startup.sh COLOURFIELD [RUNS]
set -euo pipefail
program=$1
runs=${2:-11}
work=$(mktemp -d)
trap 'kill "${xvfb:-}" 2>/dev/null; rm -rf "$work"' EXIT
unset QT_SCALE_FACTOR QT_FONT_DPI
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work
chmod 700 "$work"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

for i in $(seq "$runs"); do
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.$i" "$program" &
  timed=$!
  # Polls for the mapped, visible window: the first paint follows it at once.
  until xdotool search --onlyvisible --name '^Form1$' >/dev/null 2>&1; do sleep 0.002; done
  echo $((($(date +%s%N) - start) / 1000)) >>"$work/shown_us"
  sleep 0.3
  pkill -TERM -P "$timed" || true
  wait "$timed" || true
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.$i" >>"$work/rss_kb"
done
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
echo "{\"start_to_window_us\": $(median "$work/shown_us"), \"peak_rss_kb\": $(median "$work/rss_kb")}"
