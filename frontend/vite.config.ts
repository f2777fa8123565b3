/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFile } from "node:fs/promises";
import { existsSync, readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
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

// The PDF package's WebAssembly module, when the build made one (ZENTROVA_PDFK_WASM names it): emitted as an asset,
// and "virtual:pdf-kestrel-wasm" is its address, or null, so the PDF worker gives no result.
function pdfKestrelWasm(): Plugin {
  const file = process.env.ZENTROVA_PDFK_WASM;
  const present = Boolean(file && existsSync(file));
  return {
    name: "zentrova-pdf-kestrel-wasm",
    resolveId: (id) => (id === "virtual:pdf-kestrel-wasm" ? "\0pdf-kestrel-wasm" : null),
    load(id) {
      if (id !== "\0pdf-kestrel-wasm") return null;
      if (!present) return "export default null;";
      if (this.meta.watchMode) return `export default ${JSON.stringify(`/@fs${file}`)};`;
      const ref = this.emitFile({ type: "asset", name: "pdf-kestrel.wasm", source: readFileSync(file!) });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}

// The build is embedded into the desktop program, so file names stay stable
// within one build and nothing is inlined as a data: URL script.
export default defineConfig({
  plugins: [react(), tailwindcss(), rdkitWithoutEval(), pdfKestrelWasm()],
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
  worker: { format: "es", plugins: () => [pdfKestrelWasm()] },
  server: { port: 1430, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    globalSetup: ["src/test/globalHome.ts"],
    // Start-up tests load the whole module graph afresh; on a busy machine that takes a while.
    testTimeout: 120_000,
    // Vitest runs one worker fewer than there are cores, which on two cores is a single worker: the main process
    // transforms each module once and then mostly waits, so the second core would sit idle for the whole run.
    maxWorkers: Math.max(2, availableParallelism() - 1),
  },
});
