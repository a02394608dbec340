#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgit2-dev libzstd-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libfmt-dev libicu-dev libgtest-dev
  python3 python3-dev python3-pytest
  b3sum librust-blake3-dev libtree-sitter-dev tmux lld
  # Small Go packages whose sources the generated merge corpus edits.
  golang-github-spf13-pflag-dev golang-github-google-go-cmp-dev golang-golang-x-sync-dev
  golang-github-pkg-errors-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm fetch the grammars the build compiles and run the MCP
# client test. A Node.js from another source may bring its own npm (and
# conflict with Debian's), so only a missing npm command asks for the
# Debian packages.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tree-sitter grammars (generated C parsers from npm, versions pinned by
# the lock file) go into the build folder, never into the repository; their
# install scripts are never run. The build cannot go without them.
cd "$(dirname "$0")/.."
grammars_dir="${ZORV_BUILD_DIR:-build}/grammars"
source scripts/npm_into_build.sh
if ! npm_into_build cmake/grammars "$grammars_dir" tree-sitter-python/src/parser.c; then
  echo "error: the tree-sitter grammars could not be installed into $grammars_dir (npm ci failed); the build needs them" >&2
  exit 1
fi
