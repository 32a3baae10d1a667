#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCOLOURFIELD_WERROR=ON -DCOLOURFIELD_TESTS=ON -DCOLOURFIELD_BENCH=ON
cmake --build "$build" -j"$(nproc)"

# Widget tests run without a display.
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
