#!/usr/bin/env bash
# A large raster drawn at one pixel per node: a 10,000 x 12,000 float32 GeoTIFF (tiled,
# deflate, with no-data), by the command line and by GDAL's gdaldem color-relief with the same
# five stops and no-data transparent. Wall time and peak memory (max RSS) from outside, process
# start included; each figure the median of ROUNDS rounds, the programs taking turns. Prints a
# table. Usage: raster.sh COLOURFIELD [ROUNDS]
set -euo pipefail
program=$(realpath "$1")
rounds=${2:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
columns=10000
rows=12000

# A smooth field with holes: a 100 x 120 ESRI ASCII grid resampled bilinearly, so that the
# values are not all alike and compress as measured data do.
/usr/bin/python3 - "$work/small.asc" <<'PY'
import math, sys
columns, rows = 100, 120
with open(sys.argv[1], "w") as out:
    out.write(f"ncols {columns}\nnrows {rows}\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n")
    for r in range(rows):
        out.write(" ".join("-9999" if (c * 7 + r * 3) % 29 == 0 else
                           f"{400 * math.sin(c / 13) * math.cos(r / 17) + c - r:.3f}"
                           for c in range(columns)) + "\n")
PY
gdal_translate -q -ot Float32 -outsize "$columns" "$rows" -r bilinear -a_nodata -9999 -co TILED=YES \
  -co COMPRESS=DEFLATE "$work/small.asc" "$work/large.tif"

# The five stops at the minimum, the quarters and the maximum, as the command line places its
# colours; no-data transparent. gdalinfo prints the range to three decimals only: the exact
# one is taken with numpy from a raw copy.
gdal_translate -q -of ENVI "$work/large.tif" "$work/large.raw"
/usr/bin/python3 - "$work/large.raw" "$columns" "$rows" >"$work/stops.txt" <<'PY'
import sys
import numpy as np
values = np.fromfile(sys.argv[1], dtype="<f4")
values = values[values != np.float32(-9999)]
low, high = float(values.min()), float(values.max())
for i, rgb in enumerate(("0 0 255", "0 255 255", "0 255 0", "255 255 0", "255 0 0")):
    print(f"{low + (high - low) * i / 4!r} {rgb}")
print("nv 0 0 0 0")
PY
rm -f "$work/large.raw" "$work/large.hdr"

# timed ROUND NAME COMMAND...: adds "ROUND NAME seconds peak-kB status" to the results.
timed() {
  local round=$1 name=$2 start status=0
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>"$work/$name.err" || status=$?
  echo "$round $name $((($(date +%s%N) - start) / 1000)) $(tail -n 1 "$work/rss") $status" >>"$work/results"
}

load=$(cut -d' ' -f1 /proc/loadavg)
for round in $(seq "$rounds"); do
  timed "$round" gdaldem gdaldem color-relief -q -alpha -of PNG "$work/large.tif" "$work/stops.txt" "$work/gdal.png"
  timed "$round" colourfield "$program" --render "$work/large.tif" --cell 1 --output "$work/cf.png" --quiet
done
load="$load to $(cut -d' ' -f1 /proc/loadavg)"

/usr/bin/python3 - "$work" "$(nproc)" "$load" "$(stat -c %s "$work/large.tif")" <<'PY'
import collections, statistics, sys
work, cores, load, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
runs = collections.defaultdict(list)
for line in open(f"{work}/results"):
    _, name, us, kb, status = line.split()
    runs[name].append((int(us) / 1e6, int(kb) / 1024, int(status)))
print(f"| 10,000 x 12,000 float32 GeoTIFF ({size / 1e6:.0f} MB, tiled, deflate, no-data) to a PNG, "
      f"one pixel per node ({len(runs['gdaldem'])} rounds, {cores} cores, load average {load}) "
      f"| wall time | peak memory |")
print("|---|---|---|")
for name, label in (("gdaldem", "gdaldem color-relief -alpha, five stops"),
                    ("colourfield", "colourfield --render --cell 1")):
    if any(status for _, _, status in runs[name]):
        reason = open(f"{work}/{name}.err").read().strip().splitlines()
        print(f"| {label} | failed: {reason[-1] if reason else 'no message'} | |")
        continue
    print(f"| {label} | {statistics.median(t for t, _, _ in runs[name]):.2f} s "
          f"| {statistics.median(m for _, m, _ in runs[name]):.1f} MB |")
PY
