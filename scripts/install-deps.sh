#!/usr/bin/env bash
# Installs the Debian 12 packages colourfield builds with, where any is missing; with --test
# also those its tests need, with --bench those its benchmarks need.
set -euo pipefail

packages=(build-essential cmake qt6-base-dev qt6-svg-dev zlib1g-dev libdeflate-dev libgdal-dev pkg-config
          libfreetype-dev libharfbuzz-dev fonts-dejavu-core pybind11-dev python3-dev)
testing=false
if [ "${1:-}" = --bench ]; then
  packages+=(libbenchmark-dev python3-numpy python3-matplotlib time xvfb xauth xdotool
             python3-pil gdal-bin strace)
fi
if [ "${1:-}" = --test ]; then
  testing=true
  packages+=(libgtest-dev libbenchmark-dev locales xvfb xauth xdotool x11-utils imagemagick
             fonts-dejavu-core clang libclang-rt-14-dev desktop-file-utils appstream file
             g++-aarch64-linux-gnu qemu-user googletest lintian man-db
             at-spi2-core dbus-x11 python3-pyatspi gir1.2-atspi-2.0 python3-gi
             python3 util-linux python3-numpy gdal-bin tesseract-ocr tesseract-ocr-eng
             python3-pil librsvg2-bin poppler-utils libxml2-utils python3-pytest
             python3-matplotlib slurm-wlm munge parallel python3-h5py)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale for the conversion tests.
if $testing && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8"
fi

# The screen reader the Orca test hears the window through, and the window manager it needs.
if $testing; then
  speech=()
  for p in orca speech-dispatcher openbox; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || speech+=("$p")
  done
  if [ ${#speech[@]} -gt 0 ]; then
    echo "installing: ${speech[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${speech[@]}"
  fi
fi
