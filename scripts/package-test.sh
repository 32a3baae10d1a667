#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine (through sudo when not root), checks
# the installed program opens its window and works, then removes the package and checks
# nothing is left.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The install route's Release build, with warnings as errors like every other build: the
# preset package (CMakePresets.json), in build-pkg.
build=build-pkg
cmake --preset package >/dev/null
cmake --build --preset package -j"$(nproc)"
cpack --preset package >/dev/null
deb=$(ls "$build"/colourfield_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends

# Debian's checker: no error and no warning (its informational notes are printed only).
lintian --allow-root --display-info --fail-on error,warning "$deb"

if dpkg-query -W colourfield >/dev/null 2>&1; then
  echo "colourfield is installed already; not touching it"
  exit 1
fi
trap '"${sudo[@]}" dpkg -r colourfield >/dev/null 2>&1 || true' EXIT
"${sudo[@]}" dpkg -i "$deb" ||
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -f install -y --no-install-recommends
dpkg-query -W -f='${Status}\n' colourfield | grep -q 'install ok installed'

app_id=org.colourfield.Colourfield
desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"
test -s "/usr/share/icons/hicolor/scalable/apps/$app_id.svg"
/usr/bin/colourfield --version
man -w colourfield | grep -q '/usr/share/man/man1/colourfield.1.gz'
test "$(DISPLAY= /usr/bin/colourfield --colour 0 100 50)" = "#00FF00"
# The GDAL module, in the program's private library folder, with every library it needs.
module="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/colourfield/colourfield-gdal.so"
test -f "$module"
! ldd "$module" | grep -q 'not found'
bash tests/real_window.sh /usr/bin/colourfield

installed=$(dpkg -L colourfield | while read -r f; do [ -f "$f" ] && echo "$f"; done)
"${sudo[@]}" dpkg -r colourfield
trap - EXIT
for f in $installed; do
  if [ -e "$f" ]; then
    echo "left behind after removal: $f"
    exit 1
  fi
done
echo "package: installs, runs and removes cleanly"
