#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need,
# only when one of them is missing. Uses sudo when not root.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-liberation
  curl librsvg2-bin dpkg-dev libcap2-bin dbus-daemon
  xvfb xauth xdotool
  clang libclang-rt-14-dev
  ccache libsodium-dev libssl-dev minisign qt6-serialport-dev
  libqt6sql6-sqlite libqt6sql6-psql postgresql
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
