#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks and prints the figures as two tables: the
# window's computation, then large pictures and many colours from the command line against
# numpy + matplotlib + Pillow and GDAL (bench/large.sh). Every figure is a median, and each
# ratio is taken between figures of this one run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --bench
# The preset bench (CMakePresets.json): build-bench.
build=build-bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The exact render and the numpy picture take turns, so that both meet the same load.
for round in 1 2 3 4 5; do
  "$build/bench/colour_bench" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$out/colour.$round.json"
  /usr/bin/python3 bench/numpy_reference.py 7 >"$out/numpy.$round.json"
  # The software extended type's render in the same rounds, for the ratio of the two.
  "$build/bench/colour_bench_soft" --benchmark_filter='BM_Render$' --benchmark_repetitions=7 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$out/softrender.$round.json"
done
"$build/bench/colour_bench_soft" --benchmark_filter='BM_ValueToColor$' \
  --benchmark_repetitions=7 --benchmark_report_aggregates_only=true --benchmark_format=json >"$out/soft.json"
QT_QPA_PLATFORM=offscreen "$build/bench/window_bench" --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out/window.json"
bash bench/startup.sh "$build/window/colourfield" 11 >"$out/startup.json"

/usr/bin/python3 - "$out" <<'PY'
import glob, json, statistics, sys
out = sys.argv[1]
def medians(path):
    return {b["run_name"]: b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
            for b in json.load(open(path))["benchmarks"] if b.get("aggregate_name") == "median"}
rounds = [medians(p) for p in sorted(glob.glob(f"{out}/colour.*.json"))]
soft_rounds = [medians(p) for p in sorted(glob.glob(f"{out}/softrender.*.json"))]
numpy = [json.load(open(p))["numpy_matplotlib_us"] for p in sorted(glob.glob(f"{out}/numpy.*.json"))]
def med(name): return statistics.median(r[name] for r in rounds)
values = 350  # values per ValueToColor iteration, see colour_bench.cpp
window = medians(f"{out}/window.json")
soft = medians(f"{out}/soft.json")
startup = json.load(open(f"{out}/startup.json"))
exact, plain, tuned = med("BM_Render"), med("BM_RenderPlainDouble"), med("BM_RenderTunedDouble")
ratio_plain = statistics.median(r["BM_Render"] / r["BM_RenderPlainDouble"] for r in rounds)
ratio_tuned = statistics.median(r["BM_Render"] / r["BM_RenderTunedDouble"] for r in rounds)
ratio_numpy = statistics.median(n / r["BM_Render"] for r, n in zip(rounds, numpy))
print("| figure | median |")
print("|---|---|")
print(f"| ValueToColor, per call | {med('BM_ValueToColor') / values * 1e3:.1f} ns |")
print(f"| ValueToColor in plain double, per call | {med('BM_ValueToColorPlainDouble') / values * 1e3:.1f} ns |")
print(f"| ValueToColor, software extended type, per call | {soft['BM_ValueToColor'] / values * 1e3:.1f} ns |")
print(f"| render (LoadGrid + RenderField), exact | {exact:.0f} us |")
print(f"| render, software extended type | {statistics.median(r['BM_Render'] for r in soft_rounds):.0f} us |")
print(f"| render in tuned plain double | {tuned:.0f} us |")
print(f"| render in plain double, the formulas as written | {plain:.0f} us |")
print(f"| picture with numpy + matplotlib | {statistics.median(numpy):.0f} us |")
print(f"| **exact / tuned plain double** | **{ratio_tuned:.2f} x** |")
print(f"| exact / the formulas as written | {ratio_plain:.2f} x |")
ratio_soft = statistics.median(s["BM_Render"] / r["BM_Render"] for s, r in zip(soft_rounds, rounds))
print(f"| software extended type / hardware, render | {ratio_soft:.2f} x |")
print(f"| numpy + matplotlib / exact | {ratio_numpy:.2f} x |")
print(f"| \"Button1\" press, offscreen window | {window['BM_Button1Press']:.0f} us |")
print(f"| \"Color\" press, offscreen window | {window['BM_ColorPress']:.1f} us |")
print(f"| start to window shown, Xvfb | {startup['start_to_window_us'] / 1e3:.0f} ms |")
print(f"| peak memory (max RSS) | {startup['peak_rss_kb'] / 1024:.1f} MB |")
PY

echo
# One call's start: --colour of a value and a 3 x 3 render, against another build's program
# where BASELINE names it.
/usr/bin/python3 bench/start.py "$build/window/colourfield" ${BASELINE:+"$BASELINE"}

echo
# LARGE_ROUNDS: rounds of the second table, 3 unless told.
bash bench/large.sh "$build/window/colourfield" "${LARGE_ROUNDS:-3}"

echo
# A large raster at one pixel per node, against gdaldem (RASTER_ROUNDS, 1 unless told).
bash bench/raster.sh "$build/window/colourfield" "${RASTER_ROUNDS:-1}"

echo
# The .npy of that raster against numpy + matplotlib + Pillow, and the start-up of small jobs;
# against another build's program where BASELINE names it (REAL_DATA_ROUNDS, 1 unless told).
bash bench/real_data.sh "$build/window/colourfield" "${REAL_DATA_ROUNDS:-1}" "${BASELINE:-}"
