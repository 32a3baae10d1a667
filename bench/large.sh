#!/usr/bin/env bash
# Large pictures and many colours: the command line against numpy + matplotlib + Pillow and
# against GDAL. Every program runs once in each of ROUNDS rounds, all taking turns so that
# they meet the same load; each figure is the median over the rounds and each ratio the
# median of the ratios within a round. Wall time and peak memory (max RSS) are measured
# from outside, process start included. Prints a table. Usage: large.sh COLOURFIELD [ROUNDS]
set -euo pipefail
program=$(realpath "$1")
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
reference=("$python" "$here/large_reference.py")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed ROUND NAME COMMAND...: runs COMMAND and adds "ROUND NAME wall-microseconds peak-kB
# user-seconds system-seconds" to the results.
timed() {
  local round=$1 name=$2 start
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@"
  echo "$round $name $((($(date +%s%N) - start) / 1000)) $(tail -n 1 "$work/rss")" >>"$work/results"
}

# A 61 x 61 grid, and the same grid as an ASCII grid whose cell centres are the nodes:
# node (c, r) at (c, -r).
"${reference[@]}" grid 61 61 >"$work/grid.txt"
{
  printf 'ncols 61\nnrows 61\nxllcorner -0.5\nyllcorner -60.5\ncellsize 1\n'
  cat "$work/grid.txt"
} >"$work/grid.asc"
"${reference[@]}" stops "$work/grid.txt" >"$work/stops.txt"
"${reference[@]}" values 10000000 >"$work/values.txt"
# The same doubles as an .npy, for the binary streams.
"$python" -c 'import sys, numpy; numpy.save(sys.argv[2], numpy.loadtxt(sys.argv[1]))' \
  "$work/values.txt" "$work/values.npy"

# GDAL holds a source cell's value at the cell's centre and samples each output pixel at
# its centre: pixel j at source position XOFF + (j + 0.5) * 60/6000. The command line puts
# pixel j at node position j/100, and node c sits at source position c + 0.5; so
# XOFF = 0.5 - 0.5/100. The window ends at 60.495, inside the grid: no edge is clamped.
gdal_window=(-srcwin 0.495 0.495 60 60 -outsize 6000 6000)

load=$(cut -d' ' -f1 /proc/loadavg)  # other work on the machine, at the start and at the end
for round in $(seq "$rounds"); do
  # 1. One 6,000 x 6,000 PNG, three ways.
  timed "$round" cf "$program" --render "$work/grid.txt" --output "$work/cf.png" --cell 100 --quiet
  timed "$round" numpy "${reference[@]}" render "$work/grid.txt" 100 "$work/numpy.png"
  # Resampled on the fly through a VRT: faster and smaller here than through a GeoTIFF.
  timed "$round" gdal_resample gdal_translate -q -of VRT "${gdal_window[@]}" -r bilinear -ot Float64 \
    "$work/grid.asc" "$work/resampled.vrt"
  timed "$round" gdal_relief gdaldem color-relief -q -of PNG "$work/resampled.vrt" "$work/stops.txt" \
    "$work/gdal.png"

  # 2. Growth: 1,500^2 to 12,000^2 pixels from the same grid, and a 60^2 picture for the
  # start-up and the grid's reading that every picture pays once.
  for cell in 1 25 50 100 200; do
    timed "$round" "cell$cell" "$program" --render "$work/grid.txt" --output "$work/cell.png" \
      --cell "$cell" --quiet
  done
  # The same in PPM, which compresses nothing: how much of the PNG's growth is compressing.
  for cell in 1 25 200; do
    timed "$round" "ppmcell$cell" "$program" --render "$work/grid.txt" --output "$work/cell.ppm" \
      --cell "$cell" --quiet
  done
  rm -f "$work/cell.ppm"

  # 3. Threads; PPM beside PNG tells rendering from compressing.
  for threads in 1 2; do
    for format in png ppm bmp; do
      timed "$round" "$format$threads" "$program" --render "$work/grid.txt" \
        --output "$work/threads.$format" --cell 100 --threads "$threads" --quiet
    done
  done
  rm -f "$work/threads.ppm" "$work/threads.bmp"

  # 4. Ten million colours.
  timed "$round" colour_cf "$program" --colour 10 990 - <"$work/values.txt" >"$work/cf.hex"
  timed "$round" colour_numpy "${reference[@]}" colour 10 990 "$work/values.txt" "$work/numpy.hex"
  timed "$round" colour_npy "$program" --colour 10 990 - --colour-format npy \
    <"$work/values.npy" >"$work/cf.npy"
done

load="$load to $(cut -d' ' -f1 /proc/loadavg)"

# Untimed: the same picture written with Pillow's defaults, and how far the others' pictures
# and colours lie from the command line's.
"${reference[@]}" resave "$work/cf.png" "$work/pillow.png"
"${reference[@]}" compare "$work/cf.png" "$work/numpy.png" >"$work/numpy.diff"
"${reference[@]}" compare "$work/cf.png" "$work/gdal.png" >"$work/gdal.diff"
"${reference[@]}" lines "$work/cf.hex" "$work/numpy.hex" >"$work/hex.diff"
# The binary stream's colours are the text stream's, decoded.
"$python" -c '
import sys, numpy
hexes = numpy.frombuffer(open(sys.argv[1], "rb").read(), numpy.uint8).reshape(-1, 8)[:, 1:7]
digits = numpy.where(hexes >= 65, hexes - 55, hexes - 48).astype(numpy.uint8)
same = numpy.array_equal(digits[:, 0::2] * 16 + digits[:, 1::2], numpy.load(sys.argv[2]))
print("same" if same else "DIFFERENT")' "$work/cf.hex" "$work/cf.npy" >"$work/npy.same"
for f in cf numpy gdal pillow; do echo "$f $(stat -c %s "$work/$f.png")"; done >"$work/sizes"

"$python" - "$work" "$(nproc)" "$load" <<'PY'
import collections, statistics, sys
work, cores, load = sys.argv[1], int(sys.argv[2]), sys.argv[3]
runs = collections.defaultdict(dict)  # round -> name -> (wall seconds, MB, CPU seconds)
for line in open(f"{work}/results"):
    round_, name, us, kb, user, system = line.split()
    runs[round_][name] = (int(us) / 1e6, int(kb) / 1024, float(user) + float(system))
for r in runs.values():  # GDAL's two steps as one: times add up, memory is the larger
    (t1, m1, c1), (t2, m2, c2) = r.pop("gdal_resample"), r.pop("gdal_relief")
    r["gdal"] = (t1 + t2, max(m1, m2), c1 + c2)
rounds = list(runs.values())
def t(name): return statistics.median(r[name][0] for r in rounds)
def m(name): return statistics.median(r[name][1] for r in rounds)
def c(name): return statistics.median(r[name][2] for r in rounds)
def tc(name): return f"{t(name):.2f} s ({c(name):.2f} s)"
def ratio(f): return statistics.median(f(r) for r in rounds)
sizes = dict(line.split() for line in open(f"{work}/sizes"))
sizes = {k: int(v) / 1e6 for k, v in sizes.items()}
def diff(name):
    largest, share, far = open(f"{work}/{name}.diff").read().split()
    return f"largest channel difference {largest}, in {float(share):.1%} of pixels"
fastest = min(("numpy", "gdal"), key=t)

print(f"| figure ({len(rounds)} rounds, {cores} cores, load average {load}) | wall time (CPU time) | peak memory |")
print("|---|---|---|")
print(f"| 6,000² PNG from 61×61 grid: colourfield (all cores) | {tc('cf')} | {m('cf'):.1f} MB |")
print(f"| same: numpy + matplotlib + Pillow | {tc('numpy')} | {m('numpy'):.0f} MB |")
print(f"| same: GDAL (gdal_translate -r bilinear to VRT, gdaldem color-relief) | {tc('gdal')} | {m('gdal'):.0f} MB |")
print(f"| **colourfield / fastest other ({fastest})** (aim ≤ 0.05) | "
      f"**{ratio(lambda r: r['cf'][0] / min(r['numpy'][0], r['gdal'][0])):.3f}** | "
      f"**{ratio(lambda r: r['cf'][1] / r[fastest][1]):.3f}** (aim ≤ 0.05) |")
for other, label in (("numpy", "numpy + matplotlib + Pillow"), ("gdal", "GDAL")):
    print(f"| colourfield / {label}: wall (CPU) | {ratio(lambda r: r['cf'][0] / r[other][0]):.3f} "
          f"({ratio(lambda r: r['cf'][2] / r[other][2]):.3f}) | "
          f"{ratio(lambda r: r['cf'][1] / r[other][1]):.3f} |")
print(f"| PNG size: colourfield / Pillow's default on the same picture (at most 1.15) | "
      f"{sizes['cf'] / sizes['pillow']:.2f} ({sizes['cf']:.2f} MB / {sizes['pillow']:.2f} MB) | |")
print(f"| PNG size as written: numpy + Pillow, GDAL | {sizes['numpy']:.2f} MB, {sizes['gdal']:.2f} MB | |")
print(f"| picture against colourfield's: numpy + matplotlib | {diff('numpy')} | |")
print(f"| picture against colourfield's: GDAL | {diff('gdal')} | |")
print(f"| start-up: 60² pixels (--cell 1) | {tc('cell1')} | {m('cell1'):.1f} MB |")
per_pixel, net, cpu = {}, {}, {}
for cell in (25, 50, 100, 200):
    side, name = 60 * cell, f"cell{cell}"
    per_pixel[cell] = ratio(lambda r: r[name][0] / side**2 * 1e9)
    net[cell] = ratio(lambda r: (r[name][0] - r["cell1"][0]) / side**2 * 1e9)
    cpu[cell] = ratio(lambda r: r[name][2] / side**2 * 1e9)
    print(f"| growth: {side:,}² pixels (--cell {cell}), per pixel: wall, wall past start-up, CPU | "
          f"{per_pixel[cell]:.1f} ns, {net[cell]:.1f} ns, {cpu[cell]:.1f} ns ({t(name):.2f} s) | "
          f"{m(name):.1f} MB |")
def spread(d): return max(d.values()) / min(d.values())
spread_m = max(m(f"cell{c}") for c in per_pixel) / min(m(f"cell{c}") for c in per_pixel)
print(f"| growth: largest / smallest (aim past start-up ≤ 2) | {spread(per_pixel):.2f}, "
      f"**{spread(net):.2f}**, {spread(cpu):.2f} | {spread_m:.2f} |")
# PPM compresses nothing: its growth is the render's and the writing's alone.
ppm_net = {}
for cell in (25, 200):
    side, name = 60 * cell, f"ppmcell{cell}"
    ppm_net[cell] = ratio(lambda r: (r[name][0] - r["ppmcell1"][0]) / side**2 * 1e9)
    print(f"| growth, PPM: {side:,}² pixels (--cell {cell}), per pixel past start-up | "
          f"{ppm_net[cell]:.1f} ns ({t(name):.2f} s) | {m(name):.1f} MB |")
print(f"| growth past start-up, 1,500² / 12,000² per pixel: PNG, PPM | "
      f"{net[25] / net[200]:.2f}, {ppm_net[25] / ppm_net[200]:.2f} | |")
for f in ("png", "ppm", "bmp"):
    for n in (1, 2):
        print(f"| 6,000² {f.upper()}, --threads {n} | {tc(f'{f}{n}')} | {m(f'{f}{n}'):.1f} MB |")
# Other work on the machine takes cores from the threads: CPU time over wall time tells how
# many the two threads had.
print(f"| **threads: 1 / 2, PNG** (aim ≥ 1.7) | **{ratio(lambda r: r['png1'][0] / r['png2'][0]):.2f}**, "
      f"with {ratio(lambda r: r['png2'][2] / r['png2'][0]):.2f} cores busy | |")
for f in ("ppm", "bmp"):
    print(f"| **threads: 1 / 2, {f.upper()}** (aim ≥ 1.0) | "
          f"**{ratio(lambda r: r[f + '1'][0] / r[f + '2'][0]):.2f}** | |")
print(f"| share of PNG CPU time past the PPM's (compressing, less writing 108 MB), 1 thread | "
      f"{ratio(lambda r: 1 - r['ppm1'][2] / r['png1'][2]):.0%} | |")
print(f"| 10,000,000 values: colourfield --colour 10 990 - | {tc('colour_cf')} | {m('colour_cf'):.1f} MB |")
print(f"| same: numpy + matplotlib (np.loadtxt, colour map, hex bytes) | {tc('colour_numpy')} | "
      f"{m('colour_numpy'):.0f} MB |")
print(f"| **numpy / colourfield, colours** (aim ≥ 10) | "
      f"**{ratio(lambda r: r['colour_numpy'][0] / r['colour_cf'][0]):.2f}** | |")
print(f"| same values as .npy: colourfield --colour 10 990 - --colour-format npy | "
      f"{tc('colour_npy')} | {m('colour_npy'):.1f} MB |")
print(f"| **text lines / .npy streams, colours** | "
      f"**{ratio(lambda r: r['colour_cf'][0] / r['colour_npy'][0]):.2f}** | |")
print(f"| .npy colours against the hex lines | {open(f'{work}/npy.same').read().strip()} | |")
differing, largest = map(int, open(f"{work}/hex.diff").read().split())
print(f"| colours against colourfield's: numpy + matplotlib | {differing:,} of 10,000,000 lines differ, "
      f"largest channel difference {largest} | |")
PY
