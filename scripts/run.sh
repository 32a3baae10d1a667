#!/usr/bin/env bash
# Installs what is missing, builds colourfield and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The preset app (CMakePresets.json): build-app.
cmake --preset app
cmake --build --preset app -j"$(nproc)"
exec build-app/window/colourfield "$@"
