#!/usr/bin/env bash
# Builds the whole system optimised and starts the installer program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-debian.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDB_BUILD_TESTS=OFF -DZDB_BUILD_BENCH=ON
cmake --build "$build"
if [ -x "$build/installer/tvninstall" ]; then
  exec "$build/installer/tvninstall" "$@"
else
  echo "Everything is built; the installer program does not exist yet."
fi
