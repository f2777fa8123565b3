import { defineConfig } from "vitest/config";

// One program window at a time: files run one after another, each of them
// under the environment its ctest runner made (X server, bus, keyring, home).
export default defineConfig({
  test: {
    environment: "node",
    // The real-window benchmarks in bench/ run here too, by their file only.
    include: ["*.test.mjs", "../../bench/*/*.window.mjs"],
    fileParallelism: false,
    // Bounds on a hang only: each wait inside a test has its own (HANG_MS), and
    // a test of several steps on a busy machine takes a while.
    testTimeout: 480_000,
    hookTimeout: 240_000,
  },
});
