#!/usr/bin/env bash
# Installs what building and testing need, and nothing when it is all there:
#  - the Debian packages listed in scripts/debian-packages.txt (one a line,
#    '#' comments and blank lines ignored);
#  - the npm packages of the interface and of the fake back-end in
#    tests/fakes/backend (npm ci), when node_modules is missing or older than
#    package.json / package-lock.json.
# Runs as root, or through sudo otherwise. Safe to run again at any time.
set -euo pipefail

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
list=$root/scripts/debian-packages.txt
interface=$root/interface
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

if ((${#missing[@]})); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || die "not root and sudo is not installed; cannot install: ${missing[*]}"
    sudo=(sudo)
  fi
  say "installing ${#missing[@]} Debian package(s): ${missing[*]}"
  # Wait for another apt/dpkg run to release its lock instead of failing.
  apt_opts=(-o DPkg::Lock::Timeout=900)
  "${sudo[@]}" apt-get "${apt_opts[@]}" update ||
    die "apt-get update failed"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" install -y \
    --no-install-recommends "${missing[@]}" </dev/null ||
    die "apt-get install failed for: ${missing[*]}"
else
  say "all ${#packages[@]} Debian packages are installed"
fi

# ---------------------------------------------------------------- npm packages
# The interface, and each fake service under tests/fakes/ that has its own
# package.json, install from their lock files.

npm_install() {
  local dir=$1
  [[ -f $dir/package-lock.json ]] ||
    die "$dir/package-lock.json is missing: 'npm ci' installs only from a lock file"
  command -v npm >/dev/null 2>&1 || die "npm is not installed (the interface needs Node.js 20 or later with npm)"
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
