#!/usr/bin/env bash
# Builds a page of the UI kit's components and takes screenshots of it with
# headless Chromium, in light and dark and in a few states:
#   bash tests/kit-page/screenshot.sh [outDir]     (default /tmp/kit-shots)
# The page is built from a scratch folder inside interface/ (so that it
# resolves the interface's packages and the style generator sees the kit) and removed afterwards; nothing of it reaches the
# product build.
set -euo pipefail
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)
root=$(cd -- "$here/../.." && pwd -P)
out=${1:-/tmp/kit-shots}
scratch=$root/interface/.kit-page
dist=$(mktemp -d)
profile=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf -- "$scratch" "$dist" "$profile"
}
trap cleanup EXIT

mkdir -p "$scratch" "$out"
cp "$here/kit.html" "$here/kit.tsx" "$scratch/"
cat >"$scratch/vite.config.mjs" <<CONFIG
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
export default defineConfig({
  root: "$root/interface",
  base: "./",
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  build: { outDir: "$dist", emptyOutDir: true, rolldownOptions: { input: "$scratch/kit.html" } },
});
CONFIG
(cd "$root/interface" && npx vite build --config "$scratch/vite.config.mjs")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dist" >/dev/null 2>&1 &
server_pid=$!
sleep 1

shoot() { # name query width height
  chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
    --disable-sync --no-first-run --user-data-dir="$profile" --hide-scrollbars --virtual-time-budget=3000 \
    --window-size="$3,$4" --screenshot="$out/$1.png" "http://127.0.0.1:$port/.kit-page/kit.html?$2" >/dev/null 2>&1
  echo "$out/$1.png"
}
shoot light "theme=light" 1100 1500
shoot dark "theme=dark" 1100 1500
shoot dark-aegean-fr "theme=dark&accent=aegean&lang=fr" 1100 1500
shoot light-gold "theme=light&accent=gold" 1100 1500
shoot dialog-light "theme=light&view=dialog" 900 600
shoot dialog-dark "theme=dark&view=dialog" 900 600
shoot languages-dark "theme=dark&view=languages" 1100 1100
shoot languages-light-fr "theme=light&view=languages&lang=fr" 1100 1100
