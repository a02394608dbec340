#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demonstration: two agents
# working at once in a throw-away project, their work merged and committed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir=${ZORV_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target zorv
# The journey with the built program; it makes and removes its own project.
bash scripts/demo_journey.sh "$build_dir/cli/zorv"
