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
    },
  }),
);
