import { defineConfig } from "vitest/config";

// Browser tests: the pages built with Vite, served on loopback and driven in
// Debian's chromium.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    globalSetup: ["tests/browser/globalSetup.ts"],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 180_000,
    // a page on a loaded machine may take seconds to show what it will show
    expect: { poll: { timeout: 15_000 } },
  },
});
