#!/usr/bin/env bash
# Formats every C++ source with the project's clang-format style.
cd "$(dirname "$0")/.." && git ls-files '*.cpp' '*.h' | xargs clang-format -i
