#!/usr/bin/env bash
# Runs one command inside a fresh desktop test environment (see test-env.sh)
# and always stops the environment afterwards. Exits with the command's status.
#
#   scripts/with-test-env.sh CMD [ARGS...]
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
# The Node.js that install-deps.sh brought, if it had to, runs the fake services.
tools_bin=${ORVANE_TOOLS_DIR:-$here/../build/tools}/node_modules/.bin
if [[ -d $tools_bin && :$PATH: != *":$tools_bin:"* ]]; then
  export PATH="$tools_bin:$PATH"
fi
env_dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-env.XXXXXX")
child=""

# shellcheck disable=SC2317 # called from the traps
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  if [[ -n $child ]] && kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  if ! "$here/test-env.sh" stop "$env_dir"; then
    ((rc)) || rc=1
  fi
  rm -rf -- "$env_dir"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$here/test-env.sh" start "$env_dir"
# shellcheck source=/dev/null
source "$env_dir/env"

# The command runs as a child that we wait for, so that a signal sent to this
# script is passed on to it and the environment is still stopped afterwards.
# It keeps this script's standard input, and SIGINT/SIGQUIT, which bash
# ignores in background children, get their default action back.
# shellcheck disable=SC2317 # called from the traps
forward() {
  [[ -n $child ]] && kill "-$1" "$child" 2>/dev/null
  return 0
}
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

set +e
(
  trap - INT QUIT
  exec "$@"
) <&0 &
child=$!
while :; do
  wait "$child"
  status=$?
  # wait returns early (status > 128) when a trapped signal arrives; go on
  # waiting while the command is still running.
  kill -0 "$child" 2>/dev/null || break
done
child=""
set -e
exit "$status"
