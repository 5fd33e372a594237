#!/usr/bin/env bash
# The server point-read benchmark beside PostgreSQL: starts the system's PostgreSQL in a temporary
# folder on a free port of 127.0.0.1, measures pgbench -S -M prepared with one client pinned to one core
# (the same core the benchmark's client thread is pinned to), stops it, then runs
# server_point_select_bench, which prints its own figures and the ratio to PostgreSQL.
#
#   bash scripts/bench-server.sh [BUILD_DIR] [CPU] [SECONDS]    (defaults build/release, 2, 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
cpu=${2:-2}
seconds=${3:-10}
bench="$build/bench/server_point_select_bench"
[ -x "$bench" ] || { echo "build server_point_select_bench first ($bench)"; exit 1; }

pg_bin=$(dirname "$(command -v pg_ctl || ls /usr/lib/postgresql/*/bin/pg_ctl | tail -1)")
dir=$(mktemp -d /tmp/bench_pg.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
# PostgreSQL refuses to run as root: then its commands run as the postgres user, who owns the folder.
as_pg=()
if [ "$(id -u)" -eq 0 ]; then
  as_pg=(runuser -u postgres --)
  chown postgres "$dir"
fi
cleanup() {
  "${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
"${as_pg[@]}" "$pg_bin/initdb" -D "$dir/data" -A trust -U bench >/dev/null
"${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
  -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off" start >/dev/null
pgbench -h 127.0.0.1 -p "$port" -U bench -i -s 1 postgres >/dev/null 2>&1
pg_tps=$(taskset -c "$cpu" pgbench -h 127.0.0.1 -p "$port" -U bench -S -M prepared -c 1 -j 1 -T "$seconds" postgres 2>/dev/null |
  sed -n 's/^tps = \([0-9.]*\).*/\1/p' | tail -1)
echo "PostgreSQL pgbench -S -M prepared, 1 client on cpu $cpu: $pg_tps tps"
"${as_pg[@]}" "$pg_bin/pg_ctl" -D "$dir/data" -m fast stop >/dev/null
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
ZDB_BENCH_CPU=$cpu ZDB_BENCH_PG_TPS=$pg_tps "$bench"
