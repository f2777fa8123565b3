import { afterEach, describe, expect, it, vi } from "vitest";
import { checkForUpdate } from "./check";

function answering(value: unknown) {
  const invoke = vi.fn().mockResolvedValue(value);
  window.__ZENTROVA_IPC__ = { invoke, transformCallback: vi.fn(), unregisterCallback: vi.fn() };
  return invoke;
}

describe("checkForUpdate", () => {
  afterEach(() => {
    delete window.__ZENTROVA_IPC__;
  });

  it("treats every answer but null as an update that is ready", async () => {
    for (const [answer, ready] of [
      [null, false],
      ["2026.12.0", true],
      ["0.0.1-rc.1", true],
    ] as const) {
      const invoke = answering(answer);
      await expect(checkForUpdate()).resolves.toBe(ready);
      expect(invoke).toHaveBeenCalledWith("check_for_update", {}, undefined);
    }
  });

  it("passes the back end's failure on", async () => {
    answering(null).mockRejectedValue("update endpoint did not respond with a successful status code");
    await expect(checkForUpdate()).rejects.toBe("update endpoint did not respond with a successful status code");
  });
});
