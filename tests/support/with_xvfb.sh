#!/usr/bin/env bash
# Runs a test command under a private Xvfb server (24-bit colour), bounded in
# time. Xvfb picks a free display number itself (-displayfd), so parallel
# tests never race for one. Listing the tests needs no display and runs
# without one. -noreset: the display probe closes its connection, and a
# server that resets then would refuse the next one for a moment.
set -u
# Sanitizer builds: fontconfig's caches live as long as the process.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan_x11.supp"
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && { unset DISPLAY; exec "$@"; }
done

dir=$(mktemp -d /tmp/zvk-xvfb-XXXXXX) || exit 1
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT

for _ in $(seq 100); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "with_xvfb: Xvfb did not start:"; cat "$dir/log"; exit 1; }
  sleep 0.1
done
[ -s "$dir/display" ] || { echo "with_xvfb: Xvfb gave no display"; exit 1; }
export DISPLAY=":$(head -n1 "$dir/display")"
timeout -k 5 "${ZVK_XVFB_SECONDS:-60}" "$@"
