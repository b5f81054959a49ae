#!/usr/bin/env bash
# Registers the program as the current user's handler of "orvane:" links: writes
# ~/.local/share/applications/orvane.desktop (from resources/orvane.desktop, with Exec set to
# the given binary) and makes it the default for x-scheme-handler/orvane. Running it again
# rewrites the same file and the same default; it needs no root and touches nothing else.
# Usage: scripts/register-url-handler.sh /absolute/path/to/orvane
set -euo pipefail

binary="${1:?usage: register-url-handler.sh /absolute/path/to/orvane}"
case "$binary" in
  /*) ;;
  *) echo "register-url-handler: the binary path must be absolute: $binary" >&2; exit 2 ;;
esac
if [[ "$binary" =~ [[:space:]\"\'\\\`\$%] ]]; then
  echo "register-url-handler: unsupported characters in the binary path: $binary" >&2
  exit 2
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
tmp="$(mktemp "$apps/.orvane.desktop.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
sed "s|^Exec=.*|Exec=$binary %u|" "$here/resources/orvane.desktop" > "$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$apps/orvane.desktop"
trap - EXIT

if command -v xdg-mime > /dev/null 2>&1; then
  xdg-mime default orvane.desktop x-scheme-handler/orvane || echo "register-url-handler: xdg-mime failed" >&2
fi
if command -v update-desktop-database > /dev/null 2>&1; then
  update-desktop-database "$apps" > /dev/null 2>&1 || true
fi
echo "register-url-handler: $apps/orvane.desktop handles orvane: links"
