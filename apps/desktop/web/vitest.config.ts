import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    setupFiles: ["tests/unit/setup.ts"],
    // No case waits on real time (fake timers where time matters), but
    // their own work on a loaded machine can take many times the default 5 s.
    testTimeout: 60_000,
  },
});
