#!/usr/bin/env bash
# Builds the whole system optimised and starts the installer program.
# The installer reads where its cloud server is, the credentials and the SHA-256 digests of the
# programs it may install from ${XDG_CONFIG_HOME:-$HOME/.config}/tolvane/tvninstall.ini (owner-only);
# without digests it refuses every program it downloads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-debian.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDB_BUILD_TESTS=OFF -DZDB_BUILD_BENCH=ON
cmake --build "$build" -j 3
settings="${XDG_CONFIG_HOME:-$HOME/.config}/tolvane/tvninstall.ini"
if [ ! -f "$settings" ]; then
  echo "No installer settings at $settings: the built-in values are used and no program has a digest."
fi
exec "$build/installer/tvninstall" "$@"
