#!/usr/bin/env bash
# Builds the colour library and its tests for aarch64, where long double is not the 64-bit
# extended format, and runs them under qemu: the software extended type is chosen there by
# itself, and every exactness test must pass with it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${CROSS_BUILD_DIR:-build-aarch64}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCOLOURFIELD_WERROR=ON -DCOLOURFIELD_WINDOW=OFF -DCOLOURFIELD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target colour_tests extended_tests
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -R '^extended\.|^SoftExtended'
