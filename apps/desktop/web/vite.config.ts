import { resolve } from "node:path";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// React's automatic JSX runtime through esbuild; no React plugin needed.
export default defineConfig(({ mode }) => ({
  base: "/",
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: mode === "test" ? "dist-test" : "dist",
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: resolve(__dirname, "index.html"),
        overlay: resolve(__dirname, "overlay.html"),
        // the browser tests' page; never part of the shipped bundle
        ...(mode === "test" ? { harness: resolve(__dirname, "tests/browser/harness.html") } : {}),
      },
    },
  },
}));
