#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds.
#
#   bash scripts/run-fuzz.sh [SECONDS] [TARGET...]     (default 60 s, every target; JOBS=N in parallel)
#
# A target is fuzz/<layer>/<name>.cpp. Its working corpus lives in build/fuzz/corpus/<name>, seeded
# from fuzz/<layer>/<name>.seeds/ and the regression inputs tests/fuzz/<name>/; fuzz/<layer>/<name>.dict
# is used as a dictionary when present. Failing inputs land in build/fuzz/crashes/<name>/: copy one to
# tests/fuzz/<name>/ once the fault is mended, and the normal test run replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup-debian.sh"

seconds=${1:-60}
shift || true
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZDB_FUZZ=ON -DZDB_BUILD_INSTALLER=ON -DZDB_BUILD_TESTS=OFF -DZDB_BUILD_BENCH=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$root"/fuzz/*/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local name=$1
  local src=("$root"/fuzz/*/"$name".cpp)
  local base=${src[0]%.cpp}
  local corpus="$build/corpus/$name" crashes="$build/crashes/$name"
  rm -rf "$crashes"
  mkdir -p "$corpus" "$crashes"
  local extra=()
  [ -d "$base.seeds" ] && extra+=("$base.seeds")
  [ -d "$root/tests/fuzz/$name" ] && extra+=("$root/tests/fuzz/$name")
  local dict=()
  [ -f "$base.dict" ] && dict=(-dict="$base.dict")
  local status=0
  "$build/fuzz/fuzz_$name" "$corpus" "${extra[@]}" "${dict[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$crashes/" -print_final_stats=1 -rss_limit_mb=4096 -timeout=20 \
    >"$build/$name.log" 2>&1 || status=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" | grep -o '[0-9]*$' || echo "?")
  if [ $status -eq 0 ]; then
    echo "$name: $execs executions, no finding"
  else
    echo "$name: FAILED after $execs executions; see $build/$name.log and $crashes"
  fi
  return $status
}

jobs=${JOBS:-1}
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait
# The background jobs' results show in their lines; a finding leaves files under crashes/.
if find "$build/crashes" -type f 2>/dev/null | grep -q .; then
  echo "Findings under $build/crashes"
  exit 1
fi
