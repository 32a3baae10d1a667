#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test:
#   the suite, tier by tier (tests/tiers.cmake): unit and system (the quick tier), then
#   memory, accessibility and cluster;
#   the quick tier again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   the colour library's tests built for aarch64 and run under qemu;
#   the Debian package installed, run and removed (with sudo when not root);
#   each fuzzer replaying its corpus, then fuzzing for FUZZ_SECONDS (default 10 here; long
#   fuzzing is scripts/fuzz.sh on its own, with a longer FUZZ_SECONDS).
# With --quick, the quick tier only: what to run while working.
# JOBS=N builds and tests on N jobs (default: every core). ccache is used where it is on PATH.
# Each stage's time is printed, and each tier's against its budget (a warning past it).
# The builds are CMakePresets.json's: build, build-asan, build-aarch64, build-pkg, build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

export JOBS=${JOBS:-$(nproc)}
# Builds configured from here on compile through ccache (an existing build keeps its own).
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
fi

times=()
# stage NAME COMMAND...: runs it and prints its wall time.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$name: $((SECONDS - start)) s")
  echo "== $name: $((SECONDS - start)) s"
}
# tier NAME BUDGET CTEST-ARGUMENTS...: a tier's tests, their time against the budget (seconds
# on a 2-core machine, once built).
tier() {
  local name=$1 budget=$2 start=$SECONDS line
  shift 2
  echo "== $name tier"
  ctest "$@" -j"$JOBS"
  line="$name tier: $((SECONDS - start)) s (budget $budget s)"
  [ $((SECONDS - start)) -le "$budget" ] || line="$line: warning, over budget"
  times+=("$line")
  echo "== $line"
}
build() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j"$JOBS"
}
summary() {
  echo "== times"
  printf '%s\n' "${times[@]}"
}
trap summary EXIT

stage "dependencies" bash scripts/install-deps.sh --test

# Widget tests run without a display.
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

# The quick tier is every test but the slow ones, so that a test of no tier runs too.
slow='^(memory|accessibility|cluster)$'
stage "build" build default
tier quick 60 --preset default -LE "$slow"
if $quick; then
  exit 0
fi
tier memory 150 --preset default -L '^memory$'
tier accessibility 240 --preset default -L '^accessibility$'
tier cluster 60 --preset default -L '^cluster$'

# The memory tier is not built under the sanitizers, which change memory and speed beyond what
# it measures; the real windows and the cluster are the plain build's.
stage "AddressSanitizer build" build asan
tier "AddressSanitizer quick" 180 --preset asan -LE "$slow"

stage "the colour library on aarch64, under qemu" bash scripts/cross-test.sh

stage "the Debian package: install, run, remove" bash scripts/package-test.sh

export FUZZ_SECONDS=${FUZZ_SECONDS:-10}
stage "fuzzing" bash scripts/fuzz.sh
