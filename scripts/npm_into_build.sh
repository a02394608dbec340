# Sourced by the set-up scripts. npm_into_build MANIFEST_DIR DEST PROBE
# installs the packages pinned by MANIFEST_DIR's package-lock.json into DEST
# (a folder of the build, never the repository), without running their
# install scripts; nothing when DEST already holds PROBE (a path below
# node_modules) installed from the same lock file. Returns 1 when npm fails,
# leaving no partial node_modules behind.
npm_into_build() {
  local manifest=$1 dest=$2 probe=$3
  if [ -e "$dest/node_modules/$probe" ] && cmp -s "$manifest/package-lock.json" "$dest/package-lock.json"; then
    return 0
  fi
  mkdir -p "$dest"
  cp "$manifest/package.json" "$manifest/package-lock.json" "$dest/"
  if ! (cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null); then
    rm -rf "$dest/node_modules"
    return 1
  fi
}
