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

scratch=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The server picks a free port on 127.0.0.1 and prints it first.
"$build"/bin/zvk-devserver --host 127.0.0.1 --port 0 --account demo:demo >"$scratch/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^port \([0-9][0-9]*\)$/\1/p' "$scratch/server.out" | head -1)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "the development server did not start:" >&2
  cat "$scratch/server.out" >&2
  exit 1
fi
echo "Development server on 127.0.0.1:$port"

cat >"$scratch/connect.ini" <<INI
[devsrv]
host=127.0.0.1
port=$port
Protocol=TCP/IP
Encryption=1
INI

echo "Example client (examples/login_ping.cpp):"
CONNPATH="$scratch" "$build"/bin/login_ping devsrv demo demo
echo "Example in C (examples/read_record.c):"
CONNPATH="$scratch" "$build"/bin/read_record devsrv demo demo
