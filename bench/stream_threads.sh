#!/usr/bin/env bash
# The uncompressed streams on 1 and 2 threads: a 6,001² PPM and BMP from the 61 x 61 benchmark
# grid, written to a file (renamed into place and synced, as the command line does) and to
# /dev/null (through a link, so that only the making and the writing count). Every run takes
# its turn in each of ROUNDS rounds; the disk is synced and the last file removed before each
# run, outside its time. Prints the median wall and CPU (user + system) time of each.
# Usage: stream_threads.sh COLOURFIELD [ROUNDS]
set -euo pipefail
program=$(realpath "$1")
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/large_reference.py" grid 61 61 >"$work/grid.txt"
for format in ppm bmp; do ln -s /dev/null "$work/null.$format"; done

for round in $(seq "$rounds"); do
  for format in ppm bmp; do
    for target in file null; do
      for threads in 1 2; do
        out="$work/$target.$format"
        [ "$target" = file ] && rm -f "$out"
        sync
        start=$(date +%s%N)
        /usr/bin/time -f '%U %S' -o "$work/cpu" "$program" --render "$work/grid.txt" --cell 100 \
          --output "$out" --threads "$threads" --quiet
        echo "$format $target $threads $((($(date +%s%N) - start) / 1000)) $(cat "$work/cpu")" \
          >>"$work/results"
      done
    done
  done
done

/usr/bin/python3 - "$work/results" "$rounds" <<'PY'
import collections, statistics, sys
runs = collections.defaultdict(list)
for line in open(sys.argv[1]):
    fmt, target, threads, us, user, system = line.split()
    runs[(fmt, target, threads)].append((int(us) / 1e6, float(user) + float(system)))
print(f"| 6,001² picture ({sys.argv[2]} rounds, medians) | 1 thread: wall (CPU) | 2 threads: wall (CPU) |")
print("|---|---|---|")
for fmt in ("ppm", "bmp"):
    for target in ("file", "null"):
        cells = []
        for threads in ("1", "2"):
            r = runs[(fmt, target, threads)]
            cells.append(f"{statistics.median(w for w, _ in r):.3f} s "
                         f"({statistics.median(c for _, c in r):.2f} s)")
        where = "a file" if target == "file" else "/dev/null"
        print(f"| {fmt.upper()} to {where} | {cells[0]} | {cells[1]} |")
PY
