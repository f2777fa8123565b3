/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { withoutEval } from "./src/molecules/noEval";

// RDKit's bindings compile their call wrappers from text, which the window's security policy forbids; both
// the build and the development server's pre-bundling take the library with those wrappers made as closures.
const RDKIT = /@rdkit[\\/]rdkit[\\/]dist[\\/]RDKit_minimal\.js$/;
function rdkitWithoutEval(): Plugin {
  const patch = (code: string) => {
    const out = withoutEval(code);
    if (out === null) throw new Error("RDKit's bindings are not the ones the no-eval patch was written for");
    return out;
  };
  return {
    name: "rdkit-without-eval",
    enforce: "pre",
    // Only the file itself: the CommonJS wrappers made around it are virtual modules ("\0…") of the same name.
    transform: (code, id) => (!id.startsWith("\0") && RDKIT.test(id.split("?")[0]) ? { code: patch(code), map: null } : null),
    config: () => ({
      optimizeDeps: {
        esbuildOptions: {
          plugins: [
            {
              name: "rdkit-without-eval",
              setup: (build) => build.onLoad({ filter: RDKIT }, async (args) => ({ contents: patch(await readFile(args.path, "utf8")), loader: "js" })),
            },
          ],
        },
      },
    }),
  };
}

// The build is embedded into the desktop program, so file names stay stable
// within one build and nothing is inlined as a data: URL script.
export default defineConfig({
  plugins: [react(), rdkitWithoutEval()],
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
