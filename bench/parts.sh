#!/usr/bin/env bash
# What a picture made in N parts costs against one run, for choosing N on a cluster: a
# tiled, deflate-compressed float32 GeoTIFF of COLUMNS x ROWS nodes (made by numpy and
# gdal_translate), drawn at --cell 1 on one thread whole, then as each part K of N, then
# joined. Prints, for each run, the wall time, peak memory and the bytes it read from the
# grid (strace: read and pread calls on the grid's file); seconds a million pixels in one
# run; the survey every task makes first (a part that holds no strip); the join's bytes read
# and written; and what a task of N costs, as survey + (whole - survey) / N.
# Usage: parts.sh COLOURFIELD [N] [COLUMNS] [ROWS]
set -euo pipefail
program=$(realpath "$1")
parts=${2:-4}
columns=${3:-6000}
rows=${4:-4000}
for tool in strace gdal_translate /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "parts.sh needs $tool (strace, gdal-bin, time)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - "$columns" "$rows" <<'PY'
import sys
import numpy as np
columns, rows = int(sys.argv[1]), int(sys.argv[2])
with open("dem.raw", "wb") as out:
    for first in range(0, rows, 500):
        r = np.arange(first, min(first + 500, rows), dtype=np.float64)[:, None]
        c = np.arange(columns, dtype=np.float64)[None, :]
        (2250 + 1500 * np.sin(r / 97) * np.cos(c / 131) + (7 * r + 3 * c) % 211).astype("<f4").tofile(out)
with open("dem.hdr", "w") as header:
    header.write(f"ENVI\nsamples = {columns}\nlines = {rows}\nbands = 1\nheader offset = 0\n"
                 "file type = ENVI Standard\ndata type = 4\ninterleave = bsq\nbyte order = 0\n")
PY
gdal_translate -q -of GTiff -co TILED=YES -co COMPRESS=DEFLATE -if ENVI dem.raw dem.tif
rm dem.raw dem.hdr
options=(--cell 1 --range 0 4500 --threads 1 --quiet)
export QT_QPA_PLATFORM=xcb DISPLAY=
# calc EXPRESSION: its value, worked out by awk.
calc() { awk "BEGIN { print $1 }"; }
mpx=$(calc "$columns * $rows / 1000000")

# read_bytes TEXT TRACE: bytes the traced calls read from files whose path holds TEXT.
read_bytes() {
  awk -v name="$1" 'index($0, name) && $NF ~ /^[0-9]+$/ { total += $NF } END { print total + 0 }' "$2"
}
grid_bytes=$(stat -c %s dem.tif)
# run NAME TEXT OF BYTES COMMAND...: times the command, then traces it again for what it
# reads of the files whose path holds TEXT, also told as a share of BYTES (those of OF).
run() {
  local name=$1 text=$2 of=$3 whole=$4 start end bytes
  shift 4
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o rss "$@"
  end=$(date +%s%N)
  strace -f -y -qq -e trace=read,pread64,readv,preadv -o trace "$@"
  bytes=$(read_bytes "$text" trace)
  elapsed=$(calc "($end - $start) / 1000000000")
  printf '%-8s %7.2f s %8d kB peak %11d bytes read (%.2f x %s)\n' "$name" "$elapsed" \
    "$(tail -n 1 rss)" "$bytes" "$(calc "$bytes / $whole")" "$of"
}

echo "grid: $columns x $rows nodes ($grid_bytes bytes), $parts parts, one thread each," \
  "load average $(cut -d' ' -f1 /proc/loadavg) at the start"
run whole dem.tif\> "the grid file" "$grid_bytes" "$program" --render dem.tif --output whole.png "${options[@]}"
printf '         %7.3f s a million pixels\n' "$(calc "$elapsed / $mpx")"
whole=$elapsed
# Part 1 of 10,000 holds no strip: what every task spends before its own strips, reading
# the whole grid once for its no-data, infinities and check.
run survey dem.tif\> "the grid file" "$grid_bytes" "$program" --render dem.tif \
  --part 1/10000 --output survey.png.part "${options[@]}"
survey=$elapsed
mkdir parts
for k in $(seq "$parts"); do
  run "part $k" dem.tif\> "the grid file" "$grid_bytes" "$program" --render dem.tif --part "$k/$parts" \
    --output "parts/$k.png.part" "${options[@]}"
done
list=$(seq -f "$work/parts/%g.png.part" "$parts")
# shellcheck disable=SC2086
run join /parts/ "the parts" "$(cat parts/*.png.part | wc -c)" "$program" --join $list --output joined.png
cmp whole.png joined.png
printf 'a task of %d parts: about survey + (whole - survey) / %d = %.2f s, %.1f x sooner than one run\n' \
  "$parts" "$parts" "$(calc "$survey + ($whole - $survey) / $parts")" \
  "$(calc "$whole / ($survey + ($whole - $survey) / $parts)")"
echo "parts $(cat parts/*.png.part | wc -c) bytes, the picture $(stat -c %s joined.png) bytes," \
  "byte for byte one run's"
