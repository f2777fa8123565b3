import { afterEach, describe, expect, it, vi } from "vitest";
import { bootstrap } from "./bootstrap";

describe("bootstrap", () => {
  afterEach(() => {
    delete window.__ZENTROVA_IPC__;
  });

  it("asks the shell to show the window once", async () => {
    const invoke = vi.fn().mockResolvedValue(null);
    window.__ZENTROVA_IPC__ = { invoke, transformCallback: vi.fn(), unregisterCallback: vi.fn() };
    await bootstrap();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("show_main_window", {}, undefined);
  });

  it("survives a missing bridge", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(bootstrap()).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});
