#!/usr/bin/env bash
# The project's main job: builds the client libraries, starts the
# development server on loopback, and runs the example client against it
# (log in, ping, log out), printing what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A build directory of its own, without tests and benchmarks: only the
# libraries, the development server and the examples are built.
build=build/run
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZVK_BUILD_TESTS=OFF -DZVK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "Built:"
ls -1 "$build"/lib/*.so "$build"/bin/zvk-devserver

# The server picks a free port on 127.0.0.1 and prints it first.
source scripts/devserver.sh
start_devserver "$build"/bin/zvk-devserver --host 127.0.0.1 --port 0 --account demo:demo
echo "Development server on 127.0.0.1:$port"

echo "Example client (examples/login_ping.cpp):"
CONNPATH="$scratch" "$build"/bin/login_ping devsrv demo demo
echo "Example in C (examples/read_record.c):"
CONNPATH="$scratch" "$build"/bin/read_record devsrv demo demo
