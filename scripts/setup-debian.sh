#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config zlib1g-dev libicu-dev libgtest-dev libgmock-dev
          libbenchmark-dev libssl-dev libcurl4-openssl-dev libsqlite3-dev libfltk1.3-dev fluid xvfb xauth
          libx11-dev libxfixes-dev libpng-dev
          clang libclang-rt-dev gcc-multilib g++-multilib nasm binutils)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
