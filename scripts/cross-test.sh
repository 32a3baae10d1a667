#!/usr/bin/env bash
# Builds the colour library and its tests for aarch64, where long double is not the 64-bit
# extended format, and runs them under qemu: the software extended type is chosen there by
# itself, and every exactness test must pass with it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The preset aarch64 (CMakePresets.json): build-aarch64.
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j"${JOBS:-$(nproc)}"
ctest --preset aarch64 -j"${JOBS:-$(nproc)}"
