#!/usr/bin/env bash
# The project's main job: builds the client libraries and says what was built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/normal -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$(nproc)"
echo "Built:"
ls -1 build/normal/lib/*.so
