#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libpng-dev zlib1g-dev libdeflate-dev binutils
          python3-numpy python3-pil python3-pytest "$@")
# dibfilter.batch: the Dask cluster it runs on and its progress bar.
packages+=(python3-distributed python3-tqdm)
# The wheel (pyproject.toml): venv, pip, the setuptools backend and `python3 -m build`.
packages+=(python3-venv python3-pip python3-setuptools python3-wheel python3-build)
# desktop/: gdk-pixbuf to build the loader against, and what its tests run
# (GdkPixbuf through python3-gi, gdk-pixbuf-thumbnailer, eog in Xvfb, xwd
# and netpbm for the screenshot).
packages+=(libgdk-pixbuf-2.0-dev gir1.2-gdkpixbuf-2.0 python3-gi libgdk-pixbuf2.0-bin eog xvfb
           x11-apps netpbm)
need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
echo "installing: ${need[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${need[@]}" >/dev/null
