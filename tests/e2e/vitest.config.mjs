import { defineConfig } from "vitest/config";

// One program window at a time: files run one after another, each of them
// under the environment its ctest runner made (X server, bus, keyring, home).
export default defineConfig({
  test: {
    environment: "node",
    // The real-window benchmarks in bench/ run here too, by their file only.
    include: ["*.test.mjs", "../../bench/*/*.window.mjs"],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
