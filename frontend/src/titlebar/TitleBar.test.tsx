import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge } from "../test/fakeBridge";
import { createBrowserRouter } from "react-router";
import { restoreSize } from "./restoreSize";
import { TitleBar } from "./TitleBar";

describe("restored window size", () => {
  it("is 85 % of the monitor in logical pixels, at most 1440 × 900", () => {
    for (const [monitor, size] of [
      [null, { width: 1224, height: 765 }],
      [{ position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 }, scaleFactor: 2 }, { width: 1440, height: 900 }],
      [{ position: { x: 0, y: 0 }, size: { width: 1280, height: 800 }, scaleFactor: 1 }, { width: 1088, height: 680 }],
    ] as const) {
      expect(restoreSize(monitor)).toEqual(size);
    }
  });
});

describe("title bar", () => {
  afterEach(() => {
    delete window.__ZENTROVA_IPC__;
  });

  it("follows the maximized state and restores a maximized window to a centred size", async () => {
    let maximized = true;
    const bridge = installFakeBridge({
      "plugin:window|is_maximized": () => maximized,
      "plugin:window|current_monitor": () => ({
        position: { x: 0, y: 0 },
        size: { width: 1280, height: 800 },
        scaleFactor: 1,
      }),
    });
    render(<TitleBar hasRouter={false} />);
    fireEvent.click(await screen.findByRole("button", { name: "Restore" }));
    await waitFor(() => expect(bridge.log).toContain("plugin:window|center"));
    const afterClick = bridge.log.slice(bridge.log.lastIndexOf("plugin:window|unmaximize"));
    expect(afterClick).toEqual([
      "plugin:window|unmaximize",
      "plugin:window|current_monitor",
      "plugin:window|set_size",
      "plugin:window|center",
    ]);
    expect(bridge.namesCalled("plugin:window|set_size")).toEqual([{ value: { width: 1088, height: 680 } }]);

    maximized = false;
    act(() => void window.dispatchEvent(new Event("resize")));
    fireEvent.click(await screen.findByRole("button", { name: "Maximize" }));
    await waitFor(() => expect(bridge.log.at(-1)).toBe("plugin:window|maximize"));
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
  });

  it("passes minimize and close to the window", async () => {
    const bridge = installFakeBridge();
    render(<TitleBar hasRouter={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(bridge.log).toContain("plugin:window|close"));
    expect(bridge.log).toContain("plugin:window|minimize");
  });

  it("enables back and forward as the router moves through its history, not only on popstate", async () => {
    installFakeBridge();
    window.history.replaceState(null, "", "/library");
    const router = createBrowserRouter([{ path: "*", element: null }]);
    render(<TitleBar hasRouter router={router} />);
    const back = () => screen.getByRole("button", { name: "Back" }) as HTMLButtonElement;
    const forward = () => screen.getByRole("button", { name: "Forward" }) as HTMLButtonElement;
    expect([back().disabled, forward().disabled]).toEqual([true, true]);

    await act(() => router.navigate("/trash"));
    expect([back().disabled, forward().disabled]).toEqual([false, true]);

    fireEvent.click(back());
    await waitFor(() => expect(router.state.location.pathname).toBe("/library"));
    expect([back().disabled, forward().disabled]).toEqual([true, false]);

    fireEvent.click(forward());
    await waitFor(() => expect(router.state.location.pathname).toBe("/trash"));
    expect([back().disabled, forward().disabled]).toEqual([false, true]);
    router.dispose();
  });
});
