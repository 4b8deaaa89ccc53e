#!/usr/bin/env bash
# Sets up the machine, builds mivo in release mode and runs what exists today.
#
# The program's windows are not built yet, so there is no mivo program to
# start: this builds the libraries and runs their test suite on the release
# build, which starts the private Dovecot and SMTP test servers it needs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${MIVO_JOBS:-$(nproc)}

bash scripts/setup.sh

echo "== release build (build-release)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-release -j "$jobs"

echo "== no mivo program yet (the windows are not built); running the library tests"
ctest --test-dir build-release -j "$jobs" --output-on-failure
