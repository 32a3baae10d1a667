#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test:
#   the whole suite (the exactness suite once with each extended type);
#   the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   the colour library's tests built for aarch64 and run under qemu;
#   the Debian package installed, run and removed (this needs root);
#   each fuzzer for a bounded time (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test

# Widget tests run without a display.
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCOLOURFIELD_WERROR=ON -DCOLOURFIELD_TESTS=ON -DCOLOURFIELD_BENCH=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B "$build-asan" -DCOLOURFIELD_WERROR=ON -DCOLOURFIELD_TESTS=ON -DCOLOURFIELD_SANITIZE=ON
cmake --build "$build-asan" -j"$(nproc)"
ctest --test-dir "$build-asan" --output-on-failure -j"$(nproc)"

echo "== the colour library on aarch64, under qemu"
bash scripts/cross-test.sh

echo "== the Debian package: install, run, remove"
bash scripts/package-test.sh

echo "== fuzzing"
bash scripts/fuzz.sh
