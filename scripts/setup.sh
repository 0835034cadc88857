#!/usr/bin/env bash
# Installs what the project needs to build and test on Debian 12.
# Runs apt-get only when a package is missing, so a second run is quick.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev liblzo2-dev libtirpc-dev nettle-dev
  libmsgpack-cxx-dev
  libexpat1-dev libpugixml-dev
  libfltk1.3-dev xvfb
  desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "setup: missing packages: ${missing[*]}" >&2
      echo "setup: cannot install them: run as root or install sudo" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
