#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang and the sanitizers in
# build-fuzz and runs each for SECONDS, JOBS targets at a time.  A target's seed
# inputs come from tests/fuzz-corpus/<target>/ when that folder exists; inputs
# it finds go to build-fuzz/corpus/<target>/.  A crash fails the run and leaves
# its input in build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS] [JOBS]      (defaults: 60, nproc)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
jobs=${2:-$(nproc)}

shopt -s nullglob
sources=(fuzz/*.cpp)
if [[ ${#sources[@]} -eq 0 || $seconds -le 0 ]]; then
  echo "== fuzzing: skipped (${#sources[@]} targets, $seconds s each)"
  exit 0
fi

echo "== fuzz build (build-fuzz, clang)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMIVO_FUZZ=ON -DMIVO_SANITIZE=ON -DMIVO_TESTS=OFF -DMIVO_BENCH=OFF
cmake --build build-fuzz -j "$jobs"

mkdir -p build-fuzz/corpus build-fuzz/artifacts build-fuzz/logs
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local name=$1
  local corpus=build-fuzz/corpus/$name seeds=tests/fuzz-corpus/$name
  local dirs=("$corpus")
  mkdir -p "$corpus"
  [[ -d $seeds ]] && dirs+=("$seeds")
  "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" "${dirs[@]}" \
    > "build-fuzz/logs/$name.log" 2>&1
}

names=()
for src in "${sources[@]}"; do names+=("$(basename "$src" .cpp)"); done
echo "== fuzzing ${#names[@]} targets, $seconds s each, $jobs at a time"

declare -A pids=()
failed=()
report() {   # PID STATUS of a finished target
  local name=${pids[$1]}
  unset "pids[$1]"
  if [[ $2 -eq 0 ]]; then
    echo "fuzz $name: ok, $(grep -o 'number_of_executed_units: *[0-9]*' "build-fuzz/logs/$name.log" | grep -o '[0-9]*$' || echo '?') runs"
  else
    echo "fuzz $name: FAILED (exit $2), end of build-fuzz/logs/$name.log:"
    tail -n 60 "build-fuzz/logs/$name.log"
    failed+=("$name")
  fi
}
for name in "${names[@]}"; do
  while [[ ${#pids[@]} -ge $jobs ]]; do
    status=0
    wait -n -p done_pid "${!pids[@]}" || status=$?
    report "$done_pid" "$status"
  done
  run_target "$name" &
  pids[$!]=$name
done
for pid in "${!pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  report "$pid" "$status"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "== fuzzing FAILED: ${failed[*]}"
  exit 1
fi
echo "== fuzzing: all ${#names[@]} targets ok"
