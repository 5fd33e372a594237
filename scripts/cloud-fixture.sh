#!/usr/bin/env bash
# The cloud fixture: a stand-in for the cloud database server that the installer logs into.
#
#   bash scripts/cloud-fixture.sh start DIR [options]   builds a fresh cloud in DIR and starts the server
#   bash scripts/cloud-fixture.sh stop DIR              stops the server started in DIR
#
# DIR is created when missing and must not hold a cloud yet. The server is this project's zdbsrv,
# listening on 127.0.0.2:12010 by default (127.0.0.2 is loopback on Linux), with the engine's default
# signature and encryption password (the installer settings' defaults). Options of start:
#   --address A          listen address (default 127.0.0.2)
#   --port P             listen port (default 12010; 0 lets the system pick)
#   --local-port P       Port in the shipped TVNZDBsrvr.ini (default 12010; its Address is 127.0.0.1)
#   --password PW        TVNAdmin's password (default: the installer settings' default)
#   --test-version X     the KIWI comment gets "TestVersion=X"; X-prefixed programs join the store
#   --versions "1 2"     versions of the product programs (default 1): "tvnstart vN.exe", "tvn vN.exe"
#   --no-programs        STORE-Cloud-Programs holds no "tvnstart v*.exe" nor "tvn v*.exe"
#   --corrupt NAME       damages the program NAME in STORE-Cloud-Programs after its digest is taken
#   --no-server          builds DIR and starts nothing (the cloud is unreachable)
#   --build B            build folder holding tvncloudfixture and zdbsrv (default: $ZDB_BUILD_DIR,
#                        else build/release, else build/tests; when none holds them, they are built
#                        in build/release)
#   --fixture-program F, --server-program F   the two programs themselves (tests give these)
# Written into DIR: config/ (the server configuration), stores/Programs and stores/Install (the two
# stores' folders), server.ini, server.log, server.pid, server.port, digests.txt (SHA-256 of every
# program in STORE-Cloud-Programs, "<hex>  <name>" per line, taken before any --corrupt) and
# tvninstall.ini (installer settings that point at this cloud).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "cloud-fixture: $*" >&2; exit 1; }

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

find_program() {  # name, relative path in a build folder, explicit file or empty
  local name=$1 rel=$2 explicit=$3 dir
  if [ -n "$explicit" ]; then
    [ -x "$explicit" ] || die "$name not found: $explicit"
    echo "$explicit"; return
  fi
  local dirs=()
  [ -n "${build:-}" ] && dirs+=("$build")
  [ -n "${ZDB_BUILD_DIR:-}" ] && dirs+=("$ZDB_BUILD_DIR")
  dirs+=("$root/build/release" "$root/build/tests")
  for dir in "${dirs[@]}"; do
    if [ -x "$dir/$rel" ]; then echo "$dir/$rel"; return; fi
  done
  [ -z "${build:-}" ] || die "$name is not built in $build"
  # Nothing built yet: build the two programs where run-installer.sh builds everything.
  echo "cloud-fixture: building $name in build/release" >&2
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZDB_BUILD_TESTS=OFF \
    -DZDB_BUILD_BENCH=ON >&2
  cmake --build "$root/build/release" -j 3 --target tvncloudfixture zdbsrv >&2
  echo "$root/build/release/$rel"
}

# True while pid $1 runs the program $2 (a zombie or a reused pid does not count).
runs() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ]; }

stop() {
  local dir=$1 pid exe
  [ -f "$dir/server.pid" ] || { echo "cloud-fixture: no server was started in $dir"; return 0; }
  pid=$(cat "$dir/server.pid")
  exe=$(cat "$dir/server.exe" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] || die "$dir/server.pid holds no process id"
  # Only the server this script started: the pid must still run the program recorded beside it.
  if [ -n "$exe" ] && runs "$pid" "$exe"; then
    kill -TERM "$pid"
    for _ in $(seq 1 300); do
      runs "$pid" "$exe" || break
      sleep 0.1
    done
    if runs "$pid" "$exe"; then
      kill -KILL "$pid" 2>/dev/null || true
      echo "cloud-fixture: the server did not stop within 30 s and was killed" >&2
    fi
  fi
  rm -f "$dir/server.pid" "$dir/server.exe"
  echo "cloud-fixture: stopped"
}

start() {
  local dir=$1; shift
  local address=127.0.0.2 port=12010 local_port=12010 password="" test_version="" programs=1 corrupt=""
  local serve=1 fixture_program="" server_program="" versions=""
  build=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --address) address=${2:?}; shift 2 ;;
      --port) port=${2:?}; shift 2 ;;
      --local-port) local_port=${2:?}; shift 2 ;;
      --password) password=${2:?}; shift 2 ;;
      --test-version) test_version=${2:?}; shift 2 ;;
      --versions) versions=${2:?}; shift 2 ;;
      --no-programs) programs=0; shift ;;
      --corrupt) corrupt=${2:?}; shift 2 ;;
      --no-server) serve=0; shift ;;
      --build) build=${2:?}; shift 2 ;;
      --fixture-program) fixture_program=${2:?}; shift 2 ;;
      --server-program) server_program=${2:?}; shift 2 ;;
      *) usage ;;
    esac
  done
  [[ "$port" =~ ^[0-9]+$ ]] || die "--port takes a number"
  fixture_program=$(find_program tvncloudfixture tools/cloudfixture/tvncloudfixture "$fixture_program")
  server_program=$(find_program zdbsrv engine/components/zdbsrv/zdbsrv "$server_program")

  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  local args=(--folder "$dir" --server-program "$server_program" --local-port "$local_port")
  [ -n "$password" ] && args+=(--password "$password")
  [ -n "$test_version" ] && args+=(--test-version "$test_version")
  [ -n "$versions" ] && args+=(--versions "$versions")
  [ "$programs" = 1 ] || args+=(--no-programs)
  "$fixture_program" "${args[@]}"

  local store="$dir/stores/Programs"
  (cd "$store" && sha256sum -- *.exe) > "$dir/digests.txt"
  if [ -n "$corrupt" ]; then
    [ -f "$store/$corrupt" ] || die "--corrupt: no file $corrupt in STORE-Cloud-Programs"
    # Same size, other first byte: only the digest tells.
    printf 'Z' | dd of="$store/$corrupt" bs=1 count=1 conv=notrunc status=none
  fi

  # Installer settings for this cloud; the file holds a password, so it is the owner's only.
  local settings="$dir/tvninstall.ini"
  (
    umask 077
    {
      echo "[Cloud]"
      echo "Address=$address"
      echo "Port=$port"
      [ -n "$password" ] && echo "Password=$password"
      echo "[Digests]"
      while read -r digest name; do echo "$name=$digest"; done < "$dir/digests.txt"
    } > "$settings"
  )

  cat > "$dir/server.ini" <<INI
[Server]
Configuration Folder=$dir/config
Temporary Tables Folder=$dir/temp
Address=$address
Port=$port
INI
  if [ "$serve" = 0 ]; then
    echo "cloud-fixture: built $dir; no server started"
    return 0
  fi

  : > "$dir/server.log"
  "$server_program" "$dir/server.ini" >> "$dir/server.log" 2>&1 < /dev/null &
  local pid=$!
  echo "$pid" > "$dir/server.pid"
  readlink -f "$server_program" > "$dir/server.exe"
  for _ in $(seq 1 600); do
    if grep -q '^Listening on ' "$dir/server.log"; then
      local actual
      actual=$(sed -n 's/^Listening on .*:\([0-9]*\)$/\1/p' "$dir/server.log" | head -n 1)
      echo "$actual" > "$dir/server.port"
      if [ "$port" = 0 ]; then sed -i "s/^Port=0$/Port=$actual/" "$settings"; fi
      echo "cloud-fixture: serving $dir on $address:$actual (pid $pid)"
      return 0
    fi
    runs "$pid" "$(cat "$dir/server.exe")" || break
    sleep 0.1
  done
  cat "$dir/server.log" >&2
  kill -TERM "$pid" 2>/dev/null || true
  rm -f "$dir/server.pid" "$dir/server.exe"
  die "the server did not start"
}

[ $# -ge 2 ] || usage
command=$1 dir=$2
shift 2
case "$command" in
  start) start "$dir" "$@" ;;
  stop) stop "$dir" ;;
  *) usage ;;
esac
