#!/usr/bin/env bash
# The project's main job: builds the client libraries, starts the
# development server on loopback, and runs the launcher RunOrvik against it:
# it updates itself from a newer copy that the server offers, mirrors a
# demonstration device, runs its install script and starts the client
# program, which logs in with the login the launcher gave it. A second run
# then fetches nothing and does not restart.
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

source scripts/devserver.sh # $scratch, removed on exit with the server

# What the server offers: the device DEMO (a client program, a data file in a
# sub-folder and an install script) and RUN_CLIENT, a newer copy of the
# launcher. The launcher itself starts from an older copy in its own folder.
ws="$scratch/ws"
mkdir -p "$ws/served/demo/data" "$ws/served/run_client" "$ws/launcher"
cp "$build"/bin/orvik_client "$ws/served/demo/orvik_client"
printf 'Demonstration data of the device DEMO.\n' >"$ws/served/demo/data/readme.txt"
cat >"$ws/served/demo/RunInsObj.cmd" <<'SCRIPT'
#!/bin/sh
echo "RunInsObj.cmd ran in $(pwd)" >../install.log
SCRIPT
cp "$build"/bin/RunOrvik "$ws/served/run_client/RunOrvik"
cp "$build"/bin/RunOrvik "$ws/launcher/RunOrvik"
touch -d '-1 day' "$ws/launcher/RunOrvik"

# The server picks a free port on 127.0.0.1 and prints it first.
start_devserver "$build"/bin/zvk-devserver --host 127.0.0.1 --port 0 --account demo:demo \
  --device "DEMO=$ws/served/demo" --device "RUN_CLIENT=$ws/served/run_client" \
  --program "Demo client|DEMO|orvik_client|The demonstration client"
echo "Development server on 127.0.0.1:$port"

echo "Example client (examples/login_ping.cpp):"
CONNPATH="$scratch" "$build"/bin/login_ping devsrv demo demo
echo "Example in C (examples/read_record.c):"
CONNPATH="$scratch" "$build"/bin/read_record devsrv demo demo

run_launcher() {
  rm -f "$ws/client.log"
  CONNPATH="$scratch" ZVK_UI=console "$ws/launcher/RunOrvik" "-Ldevsrv;demo;demo" -DDEMO -S \
    "-A-L$ws/demo/orvik_client" </dev/null 2>&1 | tee "$scratch/launcher.out"
  # The client runs on after the launcher has ended.
  for _ in $(seq 1 100); do
    [ -s "$ws/client.log" ] && break
    sleep 0.05
  done
  [ -s "$ws/client.log" ] || { echo "the client did not start" >&2; exit 1; }
}

echo "== First run: RunOrvik \"-Ldevsrv;demo;demo\" -DDEMO -S \"-A-L$ws/demo/orvik_client\""
run_launcher
echo "Install script: $(cat "$ws/install.log")"
echo "Client: $(cat "$ws/client.log")"
diff -r "$ws/served/demo" "$ws/demo" && echo "The mirrored folder equals the served device."
cmp "$ws/served/run_client/RunOrvik" "$ws/launcher/RunOrvik" && echo "The launcher was replaced by the served copy (the first progress window above), and restarted."

echo "== Second run: nothing to fetch"
run_launcher
# The progress window shows a line per fetched file; a self-update (and so
# a restart) would fetch RunOrvik.
if grep -q "Ждите обновления ПО" "$scratch/launcher.out"; then
  echo "the second run fetched files" >&2
  exit 1
fi
echo "The second run fetched nothing and did not restart."
echo "Client: $(cat "$ws/client.log")"
