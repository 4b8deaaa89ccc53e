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
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
end=$((SECONDS + seconds))
# Fresh seeds, far from the fixed ones CI runs; runs side by side each give
# MIVO_MODEL_FIRST a range of their own.
first=${MIVO_MODEL_FIRST:-$(( ($(date +%s) % 1000000) * 100 ))}
seeds=0 total_steps=0
while (( SECONDS < end )); do
  left=$((end - SECONDS))
  out=$(MIVO_MODEL_SEED=$first MIVO_MODEL_RUNS=1000000 MIVO_MODEL_STEPS=$steps MIVO_MODEL_SECONDS=$left \
        build-test/tests/shell_tests --gtest_filter='ModelCheck.*' 2>&1) || {
    printf '%s\n' "$out" | sed -n '/^seed /,$p'
    line=$(printf '%s\n' "$out" | grep '^model check:' | tail -1)
    if [[ -n $line ]]; then
      seeds=$((seeds + $(sed -E 's/model check: ([0-9]+) seeds.*/\1/' <<<"$line")))
      total_steps=$((total_steps + $(sed -E 's/.*, ([0-9]+) steps.*/\1/' <<<"$line")))
    fi
    echo "model-check: FAILED at the last of $seeds seeds, $total_steps steps"
    exit 1
  }
  line=$(printf '%s\n' "$out" | grep '^model check:' | tail -1)
  n=$(sed -E 's/model check: ([0-9]+) seeds.*/\1/' <<<"$line")
  s=$(sed -E 's/.*, ([0-9]+) steps/\1/' <<<"$line")
  seeds=$((seeds + n)) total_steps=$((total_steps + s)) first=$((first + n))
done
echo "model-check: $seeds seeds, $total_steps steps, no failure"
