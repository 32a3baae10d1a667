#!/usr/bin/env bash
# Real data at one pixel per node: bench/raster.sh's 10,000 x 12,000 float32 GeoTIFF as a
# .npy (no-data as NaN), drawn by the command line and by numpy + matplotlib's colour map + Pillow (bench/
# real_data_reference.py). Then the start-up of two small jobs (--colour 0 100 50, a 3 x 3
# render) against the same jobs of another build (BASELINE, optional: the program before the
# readers of real data), to see what the readers cost those who do not use them. Wall time
# and peak memory (max RSS) from outside, process start included; each figure the median of
# ROUNDS rounds (SMALL_RUNS for the small jobs), the programs taking turns. Prints tables.
# Usage: real_data.sh COLOURFIELD [ROUNDS] [BASELINE]
set -euo pipefail
program=$(realpath "$1")
rounds=${2:-1}
baseline=${3:+$(realpath "$3")}
small_runs=${SMALL_RUNS:-21}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
columns=10000
rows=12000

# The GeoTIFF of bench/raster.sh (a smooth field with holes: a 100 x 120 ESRI ASCII grid
# resampled bilinearly), turned into a float32 .npy with NaN for its no-data by numpy.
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
gdal_translate -q -of ENVI "$work/large.tif" "$work/large.raw"
/usr/bin/python3 - "$work/large.raw" "$work/grid.npy" "$columns" "$rows" <<'PY'
import sys
import numpy as np
raw, path, columns, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
values = np.memmap(raw, dtype="<f4", mode="r", shape=(rows, columns))
a = np.lib.format.open_memmap(path, mode="w+", dtype="<f4", shape=(rows, columns))
for first in range(0, rows, 500):
    band = np.array(values[first:first + 500])
    band[band == np.float32(-9999)] = np.nan
    a[first:first + 500] = band
a.flush()
PY
rm -f "$work/large.raw" "$work/large.hdr" "$work/large.tif" "$work/small.asc"

# timed ROUND NAME COMMAND...: adds "ROUND NAME microseconds peak-kB status" to the results.
timed() {
  local round=$1 name=$2 start status=0
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>"$work/$name.err" || status=$?
  echo "$round $name $((($(date +%s%N) - start) / 1000)) $(tail -n 1 "$work/rss") $status" >>"$work/results"
}

load=$(cut -d' ' -f1 /proc/loadavg)
for round in $(seq "$rounds"); do
  timed "$round" numpy /usr/bin/python3 "$here/real_data_reference.py" "$work/grid.npy" "$work/numpy.png"
  timed "$round" colourfield "$program" --render "$work/grid.npy" --cell 1 --output "$work/cf.png" --quiet
done
sizes="$(stat -c %s "$work/numpy.png") $(stat -c %s "$work/cf.png")"
rm -f "$work/numpy.png" "$work/cf.png"

printf '440 441 442\n443 444 445\n446 447 449\n' >"$work/start.txt"
export QT_QPA_PLATFORM=offscreen
for run in $(seq "$small_runs"); do
  # Each goes first in every other run, so that neither always meets what the other left.
  order="program ${baseline:+baseline}"
  [ -n "$baseline" ] && [ $((run % 2)) -eq 0 ] && order="baseline program"
  for who in $order; do
    binary=$program
    [ "$who" = baseline ] && binary=$baseline
    timed "$run" "$who-colour" "$binary" --colour 0 100 50
    timed "$run" "$who-render" "$binary" --render "$work/start.txt" --output "$work/$who.png"
  done
done
load="$load to $(cut -d' ' -f1 /proc/loadavg)"

/usr/bin/python3 - "$work" "$(nproc)" "$load" "$(stat -c %s "$work/grid.npy")" $sizes <<'PY'
import collections, statistics, sys
work, cores, load, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
png = {"numpy": int(sys.argv[5]), "colourfield": int(sys.argv[6])}
runs = collections.defaultdict(list)
for line in open(f"{work}/results"):
    _, name, us, kb, status = line.split()
    runs[name].append((int(us) / 1e6, int(kb) / 1024, int(status)))


def figures(name):
    if any(status for _, _, status in runs[name]):
        reason = open(f"{work}/{name}.err").read().strip().splitlines()
        return None, reason[-1] if reason else "no message"
    return (statistics.median(t for t, _, _ in runs[name]),
            statistics.median(m for _, m, _ in runs[name])), None


print(f"| 10,000 x 12,000 float32 .npy ({size / 1e6:.0f} MB, NaN no-data) to a PNG, one pixel per "
      f"node ({len(runs['numpy'])} rounds, {cores} cores, load average {load}) | wall time "
      f"| peak memory | PNG |")
print("|---|---|---|---|")
results = {}
for name, label in (("numpy", "numpy + matplotlib colour map + Pillow"),
                    ("colourfield", "colourfield --render --cell 1")):
    results[name], failure = figures(name)
    if failure:
        print(f"| {label} | failed: {failure} | | |")
    else:
        print(f"| {label} | {results[name][0]:.2f} s | {results[name][1]:.1f} MB "
              f"| {png[name] / 1e6:.0f} MB |")
if results.get("numpy") and results.get("colourfield"):
    print(f"| numpy / colourfield | {results['numpy'][0] / results['colourfield'][0]:.2f} x "
          f"| {results['numpy'][1] / results['colourfield'][1]:.1f} x | |")

print()
print(f"| small jobs ({len(runs['program-colour'])} runs each, medians) | wall time | peak memory |")
print("|---|---|---|")
for job, label in (("colour", "--colour 0 100 50"), ("render", "--render of a 3 x 3 grid")):
    now, failure = figures(f"program-{job}")
    if failure:
        print(f"| {label} | failed: {failure} | |")
        continue
    print(f"| {label} | {now[0] * 1e3:.1f} ms | {now[1]:.1f} MB |")
    if runs.get(f"baseline-{job}"):
        before, failure = figures(f"baseline-{job}")
        if failure:
            print(f"| {label}, baseline | failed: {failure} | |")
            continue
        print(f"| {label}, baseline | {before[0] * 1e3:.1f} ms | {before[1]:.1f} MB |")
        print(f"| {label}, now / baseline | {now[0] / before[0]:.2f} x | {now[1] / before[1]:.2f} x |")
PY
