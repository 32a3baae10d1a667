#!/usr/bin/env bash
# Installs what is missing, builds colourfield and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build-app}
cmake -S . -B "$build" -DCOLOURFIELD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target colourfield
exec "$build/Unit1/colourfield" "$@"
