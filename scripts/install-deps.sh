#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and the demo need,
# when any of them is missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qtwebengine5-dev qttools5-dev qttools5-dev-tools
    libquazip1-qt5-dev zlib1g-dev
    xvfb xauth xdotool libxcb1-dev fonts-dejavu-core fonts-wqy-microhei
    mingw-w64 openssl curl zip unzip time rsync
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
