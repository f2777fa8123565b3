/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

// The build is embedded into the desktop program, so file names stay stable
// within one build and nothing is inlined as a data: URL script.
export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: { "@zentrova/platform": fileURLToPath(new URL("./src/platform", import.meta.url)) },
  },
  build: {
    outDir: process.env.ZENTROVA_FRONTEND_OUT ?? "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  // Graph workers are module workers, loaded from the app's own scheme like any other asset.
  worker: { format: "es" },
  server: { port: 1430, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Start-up tests load the whole module graph afresh; on a busy machine that takes a while.
    testTimeout: 60_000,
  },
});
