#!/usr/bin/env bash
# Runs the model-checked test of the whole program with fresh seeds for as long
# as asked, against the private Dovecot: random sequences of what a user and
# another client do, the server compared with a model after every Connect.
# Stops at the first failure, which prints its seed and its steps.
#
#   bash scripts/model-check.sh [SECONDS] [STEPS]   (default 3600 s, 40 steps a seed)
#   MIVO_MODEL_FIRST=N bash scripts/model-check.sh ...  (start at seed N)
#
# Builds build-test (AddressSanitizer) first when it is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-3600}
steps=${2:-40}

if [[ ! -x build-test/tests/shell_tests ]]; then
  bash scripts/setup.sh
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIVO_SANITIZE=ON
  cmake --build build-test -j "$(nproc)" --target shell_tests
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
end=$((SECONDS + seconds))
# Fresh seeds, far from the fixed ones CI runs; runs side by side each give
# MIVO_MODEL_FIRST a range of their own.
first=${MIVO_MODEL_FIRST:-$(( ($(date +%s) % 1000000) * 100 ))}
seeds=0 total_steps=0 total_effective=0
# "model check: N seeds from F, S steps, E took effect ...": the steps taken, not log lines.
count() {
  local line
  line=$(printf '%s\n' "$1" | grep '^model check:' | tail -1)
  [[ -n $line ]] || return 0
  seeds=$((seeds + $(sed -E 's/model check: ([0-9]+) seeds.*/\1/' <<<"$line")))
  total_steps=$((total_steps + $(sed -E 's/.*, ([0-9]+) steps.*/\1/' <<<"$line")))
  total_effective=$((total_effective + $(sed -E 's/.*, ([0-9]+) took effect.*/\1/' <<<"$line")))
  last_seeds=$(sed -E 's/model check: ([0-9]+) seeds.*/\1/' <<<"$line")
}
while (( SECONDS < end )); do
  left=$((end - SECONDS))
  out=$(MIVO_MODEL_SEED=$first MIVO_MODEL_RUNS=1000000 MIVO_MODEL_STEPS=$steps MIVO_MODEL_SECONDS=$left \
        build-test/tests/shell_tests --gtest_filter='ModelCheck.*' 2>&1) || {
    printf '%s\n' "$out" | sed -n '/^seed /,$p'
    count "$out"
    echo "model-check: FAILED at the last of $seeds seeds, $total_steps steps ($total_effective took effect)"
    exit 1
  }
  last_seeds=0
  count "$out"
  (( last_seeds > 0 )) || { echo "model-check: no seed ran"; exit 1; }
  first=$((first + last_seeds))
done
echo "model-check: $seeds seeds, $total_steps steps ($total_effective took effect), no failure"
