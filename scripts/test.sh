#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
build_dir=${ZORV_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)

mkdir -p "$build_dir"
# The MCP client test's packages go into the build folder, never into the
# repository; configuring after they are there registers the test.
client_dir="$build_dir/mcp_client"
source scripts/npm_into_build.sh
if ! npm_into_build tests/mcp_client "$client_dir" @modelcontextprotocol/sdk; then
  # CI must not pass with the client test silently left out.
  if [ "${CI:-}" = "true" ]; then
    echo "error: the MCP client packages could not be installed (npm ci failed)" >&2
    exit 1
  fi
  echo "warning: the MCP client packages could not be installed; its test is not run" >&2
fi
# Under CI a compiler warning fails the build.
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORV_WARNINGS_AS_ERRORS="$werror" >/dev/null
cmake --build "$build_dir" -j "$jobs"

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
