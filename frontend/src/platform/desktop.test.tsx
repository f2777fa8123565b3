import { afterEach, describe, expect, it, vi } from "vitest";
import { render, renderHook } from "@testing-library/react";
import { createDesktopPlatform, getPlatform, setActivePlatform, usePlatform } from "@zentrova/platform";
import type { DesktopConfig } from "../config";
import { installFakeBridge, testConfig } from "../test/fakeBridge";
import { PlatformProvider } from "./context";

const config = { ...testConfig(), docsOrigin: "https://docs.example" } as unknown as DesktopConfig;

function platformWithRouter() {
  const router = { navigate: vi.fn() };
  return { router, platform: createDesktopPlatform(config, router) };
}

describe("desktop platform", () => {
  afterEach(() => {
    delete window.__ZENTROVA_IPC__;
    setActivePlatform(null);
  });

  it("sends documentation and outside addresses to the browser and app paths to the router", async () => {
    for (const [href, opened, navigated] of [
      ["/docs", "https://docs.example/docs", null],
      ["/docs/a", "https://docs.example/docs/a", null],
      ["/docs#a", "https://docs.example/docs#a", null],
      ["/docs?q", "https://docs.example/docs?q", null],
      ["/documents", null, "/documents"],
      ["https://x", "https://x", null],
      ["mailto:a@b.cd", "mailto:a@b.cd", null],
    ] as const) {
      const bridge = installFakeBridge();
      const { router, platform } = platformWithRouter();
      await platform.openExternal(href);
      expect(bridge.namesCalled("plugin:opener|open_url"), href).toEqual(opened ? [{ url: opened }] : []);
      expect(router.navigate.mock.calls, href).toEqual(navigated ? [[navigated]] : []);
    }
  });

  it("redirects by replacing the location, then throws; notFound throws", () => {
    const { router, platform } = platformWithRouter();
    expect(platform.kind).toBe("desktop");
    expect(() => platform.navigation.redirect("/x")).toThrow("redirect: /x");
    expect(router.navigate).toHaveBeenCalledWith("/x", { replace: true });
    expect(() => platform.navigation.notFound()).toThrow("not found");
  });

  it("fails outside its provider with texts that say how to mount it", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => usePlatform())).toThrow(
      "usePlatform must be used within a <PlatformProvider>. Wrap your app with PlatformProvider from @zentrova/platform.",
    );
    expect(() => getPlatform()).toThrow("No active platform. Mount <PlatformProvider> before calling platform functions.");
    const { platform } = platformWithRouter();
    function Kind() {
      return <span>{usePlatform().kind}</span>;
    }
    const view = render(
      <PlatformProvider platform={platform}>
        <Kind />
      </PlatformProvider>,
    );
    expect(view.getByText("desktop")).toBeTruthy();
    expect(getPlatform()).toBe(platform);
    vi.restoreAllMocks();
  });

  it("saves bytes and blobs as arrays of byte values", async () => {
    for (const data of [new Uint8Array([1, 2, 255]), new Blob([new Uint8Array([1, 2, 255])])]) {
      const bridge = installFakeBridge({ save_file: () => "/tmp/a.zip" });
      const { platform } = platformWithRouter();
      await expect(platform.saveFile({ defaultFileName: "a.zip", data })).resolves.toBe("/tmp/a.zip");
      expect(bridge.namesCalled("save_file")).toEqual([{ fileName: "a.zip", data: [1, 2, 255] }]);
    }
  });

  it("streams raw chunks to an opened file, or answers that the dialog was cancelled", async () => {
    let bridge = installFakeBridge({ save_stream_open: () => true });
    const { platform } = platformWithRouter();
    const stream = await platform.saveFileStream({ defaultFileName: "big.zip" });
    if (!stream.ok) throw new Error("expected an open stream");
    const chunk = new Uint8Array([9, 8, 7]);
    await stream.write(chunk);
    await stream.close();
    expect(bridge.calls).toEqual([
      { command: "save_stream_open", args: { fileName: "big.zip" } },
      { command: "save_stream_write", args: chunk },
      { command: "save_stream_close", args: {} },
    ]);

    bridge = installFakeBridge({ save_stream_open: () => false });
    await expect(platform.saveFileStream({ defaultFileName: "big.zip" })).resolves.toEqual({
      ok: false,
      reason: "cancelled",
    });
    expect(bridge.log).toEqual(["save_stream_open"]);
  });

  it("re-maximizes after full screen only a window that was maximized before", async () => {
    for (const maximized of [true, false]) {
      const bridge = installFakeBridge({ "plugin:window|is_maximized": () => maximized });
      const { platform } = platformWithRouter();
      await platform.fullscreen.setFullscreen(true);
      await platform.fullscreen.setFullscreen(false);
      expect(bridge.log).toEqual(
        maximized
          ? [
              "plugin:window|is_maximized",
              "plugin:window|unmaximize",
              "plugin:window|set_fullscreen",
              "plugin:window|set_fullscreen",
              "plugin:window|maximize",
            ]
          : ["plugin:window|is_maximized", "plugin:window|set_fullscreen", "plugin:window|set_fullscreen"],
      );
      expect(bridge.namesCalled("plugin:window|set_fullscreen")).toEqual([{ value: true }, { value: false }]);
    }
  });

  it("reads and writes key-value settings and secrets by key", async () => {
    const bridge = installFakeBridge({ store_kv_get: () => "true", secret_get: () => "s3cret" });
    const { platform } = platformWithRouter();
    expect(await platform.kv.get("sidebarOpen")).toBe("true");
    await platform.kv.set("a", "1");
    await platform.kv.delete("a");
    expect(await platform.secrets.get("session_token")).toBe("s3cret");
    await platform.secrets.set("session_token", "t");
    await platform.secrets.delete("session_token");
    expect(bridge.calls).toEqual([
      { command: "store_kv_get", args: { key: "sidebarOpen" } },
      { command: "store_kv_set", args: { key: "a", value: "1" } },
      { command: "store_kv_delete", args: { key: "a" } },
      { command: "secret_get", args: { key: "session_token" } },
      { command: "secret_set", args: { key: "session_token", value: "t" } },
      { command: "secret_delete", args: { key: "session_token" } },
    ]);
  });
});
