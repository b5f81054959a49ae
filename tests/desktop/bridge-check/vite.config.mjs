// Usage (from interface/): vite build --config ../tests/desktop/bridge-check/vite.config.mjs --outDir <dir>
export default {
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    minify: false,
    lib: {
      entry: new URL("entry.ts", import.meta.url).pathname,
      formats: ["iife"],
      name: "bridgeCheck",
      fileName: () => "bridge-check.js",
    },
  },
};
