#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (and ASan/UBSan) and runs each for a bounded time
# from the corpus in fuzz/corpus. Fails on the first finding; its input is kept in the
# artifact folder printed below. FUZZ_SECONDS sets the time per harness (default 30): each
# first runs every input of its corpus, then fuzzes for what is left. scripts/test.sh runs
# this with 10; for long fuzzing, e.g. FUZZ_SECONDS=3600 bash scripts/fuzz.sh.
# JOBS=N builds on N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

# The preset fuzz (CMakePresets.json): build-fuzz.
build=build-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${JOBS:-$(nproc)}"

artifacts=$(mktemp -d)
echo "fuzz artifacts: $artifacts"
for name in conversion colour field extended render npy npy_value_stream npz text_grid value_stream \
            library deflate_join part_file netcdf_header open_grid; do
  found="$artifacts/$name"
  mkdir -p "$found"
  # New inputs go to the scratch folder; the corpus in the repository is only read.
  status=0
  "$build/fuzz/${name}_fuzz" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$found/" -print_final_stats=1 "$found" "fuzz/corpus/$name" \
    >"$found.log" 2>&1 || status=$?
  echo "$name: $(grep -E '^stat::number_of_executed_units' "$found.log" | awk '{print $2}') inputs"
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$found.log"
    echo "fuzzing $name found a failure; its input is in $found"
    exit 1
  fi
done
