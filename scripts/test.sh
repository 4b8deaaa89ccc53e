#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then, when fuzz targets
# exist, builds them with clang and runs each for a while.  ctest runs last,
# so the run ends with its summary.  Exits non-zero on any failure.
#
#   MIVO_FUZZ_SECONDS   seconds per fuzz target (default 60; 0 skips fuzzing)
#   MIVO_JOBS           parallel build and test jobs (default: nproc)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${MIVO_JOBS:-$(nproc)}
fuzz_seconds=${MIVO_FUZZ_SECONDS:-60}

bash scripts/setup.sh

echo "== sanitizer build (build-test)"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIVO_SANITIZE=ON
cmake --build build-test -j "$jobs"

failed=0
bash scripts/fuzz.sh "$fuzz_seconds" "$jobs" || failed=1

echo "== tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-test --output-on-failure -j "$jobs" || failed=1
exit "$failed"
