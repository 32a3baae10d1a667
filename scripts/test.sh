#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test:
#   the whole suite (the exactness suite once with each extended type);
#   the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   the colour library's tests built for aarch64 and run under qemu;
#   the Debian package installed, run and removed (with sudo when not root);
#   each fuzzer for a bounded time (FUZZ_SECONDS, default 30).
# With --quick, the whole suite only, once: what to run while working.
# The builds are CMakePresets.json's: build, build-asan, build-aarch64, build-pkg, build-fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
case "${1:-}" in
  --quick) quick=true ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh --test

# Widget tests run without a display.
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

cmake --preset default
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)"
if $quick; then
  exit 0
fi

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"

echo "== the colour library on aarch64, under qemu"
bash scripts/cross-test.sh

echo "== the Debian package: install, run, remove"
bash scripts/package-test.sh

echo "== fuzzing"
bash scripts/fuzz.sh
