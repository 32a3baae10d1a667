#!/usr/bin/env bash
# The README's C++ program, built with its own CMake lines against this build's library, draws
# the command line's picture byte for byte.
#   library_example.sh SOURCE_DIR PACKAGE_DIR COLOURFIELD [EXTRA_CXX_FLAGS]
# (the extra flags: the sanitizers, where the library was built with them)
set -euo pipefail
source_dir=$1 package_dir=$2 colourfield=$3 extra=${4:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '442 440 440\n452 470 440\n463 448 440\n' > "$scratch/grid.txt"
"$colourfield" --render "$scratch/grid.txt" --cell 100 --quiet --output "$scratch/cli.ppm"
cmake -S "$source_dir/docs/library-example" -B "$scratch/build" -Dcolourfield_DIR="$package_dir" \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $extra" >/dev/null
cmake --build "$scratch/build" >/dev/null
"$scratch/build/heat" > "$scratch/heat.ppm"
cmp "$scratch/cli.ppm" "$scratch/heat.ppm"
echo "the README's program draws the command line's picture"
