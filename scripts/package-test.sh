#!/usr/bin/env bash
# Builds the Debian packages (the program, the shared library, its development files and the
# Python module), installs them on this machine (through sudo when not root), checks the
# installed program opens its window and works, builds a program against the installed library
# (CMake's find_package and pkg-config) and imports the module, then removes the packages and
# checks nothing is left.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The install route's Release build, with warnings as errors like every other build: the
# preset package (CMakePresets.json), in build-pkg.
build=build-pkg
cmake --preset package >/dev/null
cmake --build --preset package -j"${JOBS:-$(nproc)}"
cpack --preset package >/dev/null
packages=(colourfield libcolourfield1 libcolourfield-dev python3-colourfield)
debs=()
for package in "${packages[@]}"; do
  deb=$(ls "$build/${package}_"*.deb)
  echo "package: $deb"
  dpkg-deb --field "$deb" Package Version Depends
  debs+=("$deb")
done

# Debian's checker: no error and no warning (its informational notes are printed only).
lintian --allow-root --display-info --fail-on error,warning "${debs[@]}"

# A developer's machine may have the packages in use: they are built and checked, but not
# installed over nor removed. CI (.ci/run, COLOURFIELD_CI=1) runs on a clean machine and
# insists.
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    echo "$package is installed already; not touching it"
    if [ -n "${COLOURFIELD_CI:-}" ]; then
      exit 1
    fi
    echo "packages: built and checked by lintian; installing, running and removing them skipped" \
         "(dpkg --purge ${packages[*]} to run them)"
    exit 0
  fi
done
# Purged, not only removed: the library's postrm would otherwise keep it known to dpkg.
trap '"${sudo[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT
"${sudo[@]}" dpkg -i "${debs[@]}" ||
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -f install -y --no-install-recommends
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" | grep -q 'install ok installed'
done

app_id=org.colourfield.Colourfield
desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"
test -s "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
/usr/bin/colourfield --version
man -w colourfield | grep -q '/usr/share/man/man1/colourfield.1.gz'
test "$(DISPLAY= /usr/bin/colourfield --colour 0 100 50)" = "#00FF00"
# The GDAL and Qt modules, in the program's private library folder, with every library they
# need; the program itself links no Qt.
# (set -e does not stop at a failed "! command": each check says what failed and exits.)
for module in colourfield-gdal.so colourfield-qt.so; do
  module="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/colourfield/$module"
  test -f "$module"
  if ldd "$module" | grep 'not found'; then echo "$module: a library is missing"; exit 1; fi
done
if ldd /usr/bin/colourfield | grep 'libQt'; then echo "the program links Qt"; exit 1; fi
bash tests/real_window.sh /usr/bin/colourfield

# The README's program, built against the installed library both ways, draws what the
# installed program draws.
scratch=$(mktemp -d)
trap '"${sudo[@]}" dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
printf '442 440 440\n452 470 440\n463 448 440\n' > "$scratch/grid.txt"
DISPLAY= /usr/bin/colourfield --render "$scratch/grid.txt" --cell 100 --quiet --output "$scratch/cli.ppm"
cmake -S docs/library-example -B "$scratch/cmake" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/heat" > "$scratch/cmake.ppm"
cmp "$scratch/cli.ppm" "$scratch/cmake.ppm"
# shellcheck disable=SC2046  # pkg-config's flags are words
g++ -std=c++17 -o "$scratch/heat" docs/library-example/heat.cpp $(pkg-config --cflags --libs colourfield)
"$scratch/heat" > "$scratch/pkgconfig.ppm"
cmp "$scratch/cli.ppm" "$scratch/pkgconfig.ppm"
echo "library: the README's program, built with CMake and with pkg-config, draws the command line's picture"
# The module from the system's Python, away from the source tree.
(cd "$scratch" && /usr/bin/python3 -c '
import numpy, colourfield
c = colourfield.colours(numpy.array([0.0, 50.0, 100.0]), 0, 100)
assert c.tolist() == [[0, 0, 255], [0, 255, 0], [255, 0, 0]], c
print("module: colourfield", colourfield.__version__, "from", colourfield.__file__)')

installed=$(for package in "${packages[@]}"; do dpkg -L "$package"; done |
            while read -r f; do [ -f "$f" ] && echo "$f"; done)
"${sudo[@]}" dpkg --purge "${packages[@]}"
trap - EXIT
for f in $installed; do
  if [ -e "$f" ]; then
    echo "left behind after removal: $f"
    exit 1
  fi
done
echo "packages: install, run and remove cleanly"
