#!/usr/bin/env bash
# Builds the project twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
status=0
for variant in normal asan; do
  dir="build/$variant"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZVK_BUILD_BENCH=OFF)
  [ "$variant" = asan ] && flags+=(-DZVK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "=== $variant build"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -j 8 --output-on-failure --timeout 300 || status=1
done
exit $status
