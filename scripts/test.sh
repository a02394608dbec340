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
if [ -d "$client_dir/node_modules/@modelcontextprotocol/sdk" ] &&
  cmp -s tests/mcp_client/package-lock.json "$client_dir/package-lock.json"; then
  : # installed from this lock file already
else
  mkdir -p "$client_dir"
  cp tests/mcp_client/package.json tests/mcp_client/package-lock.json "$client_dir/"
  if ! (cd "$client_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null); then
    rm -rf "$client_dir/node_modules"
    # CI must not pass with the client test silently left out.
    if [ "${CI:-}" = "true" ]; then
      echo "error: the MCP client packages could not be installed (npm ci failed)" >&2
      exit 1
    fi
    echo "warning: the MCP client packages could not be installed; its test is not run" >&2
  fi
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs"

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
