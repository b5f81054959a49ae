import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

const root = fileURLToPath(new URL(".", import.meta.url));

// Both pages are served by the host from the orvane-app://localhost/ scheme, so
// every URL in the output is absolute ("/assets/…"). The pages carry no inline
// script: the content-security policy allows scripts from 'self' only.
export default defineConfig({
  root,
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: fileURLToPath(new URL("../build/dist", import.meta.url)),
    emptyOutDir: true,
    assetsDir: "assets",
    // Fonts and sounds stay files: media-src does not allow data: URLs.
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        index: fileURLToPath(new URL("index.html", import.meta.url)),
        island: fileURLToPath(new URL("island.html", import.meta.url)),
      },
    },
  },
});
