import { defineConfig } from "vitest/config";

// One program window at a time: files run one after another, each of them
// under the environment its ctest runner made (X server, bus, keyring, home).
export default defineConfig({
  test: {
    environment: "node",
    include: ["*.test.mjs"],
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
