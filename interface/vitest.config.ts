import { defineConfig, mergeConfig } from "vitest/config";
import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: "jsdom",
      include: ["**/*.test.{ts,tsx}"],
      exclude: ["node_modules/**"],
      setupFiles: ["vitest.setup.ts"],
      restoreMocks: true,
      // The suite runs beside the desktop tests in `make test`: on a busy machine a screen test
      // that renders and talks to the loopback fakes can take longer than vitest's 5 s default.
      testTimeout: 20_000,
    },
  }),
);
