#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# apt-get skips what is already there, and nothing is fetched when all is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev llvm clang-format
  libsodium-dev libssl-dev libicu-dev nlohmann-json3-dev libsimdjson-dev sqlite3 libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libgoogle-perftools-dev
  qt6-base-dev qcoro-qt6-dev
  qt6-webengine-dev qt6-webchannel-dev qcoro-qt6-dev nodejs
  libzip-dev zlib1g-dev libexpat1-dev libxlsxwriter-dev p7zip-full
  libqrencode-dev zbar-tools libcairo2-dev
  qtkeychain-qt6-dev gnome-keyring python3-dbusmock
  time dbus-daemon dbus-bin
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
