#!/usr/bin/env bash
# Builds the project twice (normal, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the whole test suite in both, checks
# the installed package of the normal build (scripts/check_package.sh);
# builds the threaded suites with ThreadSanitizer and runs them; then
# builds the libFuzzer targets with clang and runs each one briefly. Every
# build treats compiler warnings as errors (ZVK_WERROR), and every C and
# C++ file must be as .clang-format lays it out.
#
# A CI machine may have little disk: every build carries line tables only
# (-g1: sanitizer reports still name files and lines), and each build folder
# is removed once its tests have run (ZVK_KEEP_BUILDS=1 keeps them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
status=0
lean=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

disk() { echo "disk: $(df -h --output=avail . | tail -1 | tr -d ' ') free here, $(du -sh build 2>/dev/null | cut -f1) in build/"; }
done_with() {
  disk
  [ "${ZVK_KEEP_BUILDS:-0}" = 1 ] || rm -rf "$1"
}
disk

echo "=== formatting (.clang-format)"
if ! git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>/tmp/zvk-format.log; then
  echo "formatting: these files differ from .clang-format (run clang-format -i on them):"
  grep -o '^[^:]*' /tmp/zvk-format.log | sort -u | head -40
  status=1
fi
for variant in normal asan; do
  dir="build/$variant"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZVK_BUILD_BENCH=OFF -DZVK_WERROR=ON "${lean[@]}")
  # The normal build also compiles the benchmarks (they are not run here).
  [ "$variant" = normal ] && flags+=(-DZVK_BUILD_BENCH=ON)
  [ "$variant" = asan ] && flags+=(-DZVK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "=== $variant build"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" -j 8 --output-on-failure --timeout 300 || status=1
  if [ "$variant" = normal ]; then
    echo "=== installed package (headers, pkg-config and CMake consumers)"
    bash scripts/check_package.sh "$dir" || status=1
  fi
  done_with "$dir"
done

# The suites whose libraries run threads or are called from several: the
# network layer, the RPC layer, sessions and data access, the event client,
# the launcher. Only these are run under ThreadSanitizer (a few minutes).
tsan_suites=(test_zkncp32 test_zkrpc32 test_zkrdm32 test_jupclient test_evlink9 test_runorvik test_launcher)
echo "=== ThreadSanitizer build and tests (${tsan_suites[*]})"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZVK_BUILD_BENCH=OFF -DZVK_TSAN=ON -DZVK_WERROR=ON "${lean[@]}" >/dev/null
# The whole tree: the launcher suite installs the build (cmake --install),
# which needs every installed target built, not only the suites.
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j 8 --output-on-failure --timeout 300 \
  -L "^($(IFS='|'; echo "${tsan_suites[*]}"))\$" || status=1
done_with build/tsan

echo "=== fuzz targets (clang, ${ZVK_FUZZ_SECONDS:=20} s each)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZVK_BUILD_FUZZ=ON -DZVK_BUILD_TESTS=OFF -DZVK_BUILD_BENCH=OFF -DZVK_WERROR=ON "${lean[@]}" >/dev/null
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
for target in build/fuzz/bin/*_fuzz; do
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  if "$target" -max_total_time="$ZVK_FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 \
       "$corpus" "${seeds[@]}" >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz $name: no crash in ${ZVK_FUZZ_SECONDS} s"
  else
    echo "fuzz $name: FAILED"; tail -40 "build/fuzz/$name.log"; status=1
  fi
done
disk
exit $status
