#!/usr/bin/env bash
# Installs what building and testing need, and nothing when it is all there:
#  - the Debian packages listed in scripts/debian-packages.txt (one a line,
#    '#' comments and blank lines ignored);
#  - Node.js 20 or later with npm: the one on the PATH when it is recent
#    enough; otherwise the pinned runtime of scripts/node-tools, installed
#    from the npm registry into ORVANE_TOOLS_DIR (default build/tools) with
#    whatever npm the machine has, Debian's own if need be. Its bin folder,
#    ORVANE_TOOLS_DIR/node_modules/.bin, then comes first on the PATH of every
#    later step (the Makefile puts it there);
#  - the npm packages of the interface and of each fake service under
#    tests/fakes (npm ci), when node_modules is missing or older than
#    package.json / package-lock.json.
# Runs as root, or through sudo otherwise. Safe to run again at any time.
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
list=$root/scripts/debian-packages.txt
interface=$root/interface
tools=${ORVANE_TOOLS_DIR:-$root/build/tools}
stamp_name=.orvane-npm-ci-stamp

die() {
  echo "install-deps: $*" >&2
  exit 1
}
say() { echo "install-deps: $*"; }

# ---------------------------------------------------------------- Debian

[[ -r $list ]] || die "cannot read $list"

packages=()
lineno=0
while IFS= read -r line || [[ -n $line ]]; do
  lineno=$((lineno + 1))
  line=${line%%#*}
  line=${line#"${line%%[![:space:]]*}"} # trim leading and trailing blanks
  line=${line%"${line##*[![:space:]]}"}
  [[ -n $line ]] || continue
  # Package names only, so that nothing in the list can pass options to apt-get.
  [[ $line =~ ^[a-z0-9][a-z0-9+.-]+(:[a-z0-9-]+)?$ ]] ||
    die "$list:$lineno: '$line' is not a Debian package name"
  packages+=("$line")
done <"$list"

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$pkg")
done

apt_install() { # PACKAGE...
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || die "not root and sudo is not installed; cannot install: $*"
    sudo=(sudo)
  fi
  say "installing $# Debian package(s): $*"
  # Wait for another apt/dpkg run to release its lock instead of failing.
  local apt_opts=(-o DPkg::Lock::Timeout=900)
  "${sudo[@]}" apt-get "${apt_opts[@]}" update ||
    die "apt-get update failed"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install -y \
    --no-install-recommends "$@" </dev/null ||
    die "apt-get install failed for: $*"
}

if ((${#missing[@]})); then
  apt_install "${missing[@]}"
else
  say "all ${#packages[@]} Debian packages are installed"
fi

# ---------------------------------------------------------------- Node.js

# True when `node` on the PATH is version 20 or later and npm is there too.
node_is_recent() {
  local version major
  command -v npm >/dev/null 2>&1 || return 1
  version=$(node --version 2>/dev/null) || return 1
  major=${version#v}
  major=${major%%.*}
  [[ $major =~ ^[0-9]+$ ]] && ((major >= 20))
}

node_tools=$root/scripts/node-tools
tools_bin=$tools/node_modules/.bin
export PATH="$tools_bin:$PATH"
if [[ -x $tools_bin/node && ! $node_tools/package-lock.json -nt $tools/$stamp_name ]]; then
  say "Node.js $(node --version) from ${tools#"$root"/}"
elif node_is_recent && [[ ! -x $tools_bin/node ]]; then
  say "Node.js $(node --version) from $(command -v node)"
else
  # Any npm can fetch the pinned runtime; a fresh Debian 12 has none, so its own comes first.
  if ! command -v npm >/dev/null 2>&1; then
    apt_install nodejs npm
  fi
  say "installing Node.js and npm from ${node_tools#"$root"/} into ${tools#"$root"/}"
  mkdir -p -- "$tools"
  cp -- "$node_tools/package.json" "$node_tools/package-lock.json" "$tools/"
  (cd -- "$tools" && PATH=${PATH#"$tools_bin:"} npm ci --no-audit --no-fund </dev/null) ||
    die "could not install Node.js from the npm registry into $tools"
  touch -- "$tools/$stamp_name"
  node_is_recent || die "the Node.js installed in $tools does not run"
  say "Node.js $(node --version) from ${tools#"$root"/}"
fi

# ---------------------------------------------------------------- npm packages
# The interface, and each fake service under tests/fakes/ that has its own
# package.json, install from their lock files.

npm_install() {
  local dir=$1
  [[ -f $dir/package-lock.json ]] ||
    die "$dir/package-lock.json is missing: 'npm ci' installs only from a lock file"
  local stamp=$dir/node_modules/$stamp_name
  if [[ ! -f $stamp || $dir/package-lock.json -nt $stamp || $dir/package.json -nt $stamp ]]; then
    say "installing npm packages in ${dir#"$root"/} (npm ci)"
    (cd -- "$dir" && npm ci --no-audit --no-fund </dev/null) || die "npm ci failed in $dir"
    touch -- "$stamp"
  else
    say "npm packages in ${dir#"$root"/} are up to date"
  fi
}

if [[ -f $interface/package.json ]]; then
  npm_install "$interface"
fi
for manifest in "$root"/tests/fakes/*/package.json; do
  [[ -f $manifest ]] && npm_install "$(dirname -- "$manifest")"
done
