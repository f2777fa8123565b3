import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { installErrorForwarding, resetForwardedErrors } from "./errorForwarding";
import { DesktopNotFoundError, DesktopRedirectError } from "./platform/errors";
import { RouteError } from "./startup/RouteError";
import { installFakeBridge } from "./test/fakeBridge";

function raise(error: Error) {
  window.dispatchEvent(new ErrorEvent("error", { error, message: error.message }));
}

function thrown(message: string, stack: string) {
  const e = new Error(message);
  e.stack = stack;
  return e;
}

describe("error forwarding", () => {
  beforeAll(() => installErrorForwarding());
  afterEach(() => {
    resetForwardedErrors();
    delete window.__ZENTROVA_IPC__;
  });

  it("logs each distinct uncaught error once, at error level", () => {
    const bridge = installFakeBridge();
    raise(thrown("boom", "at a.js:1"));
    raise(thrown("boom", "at a.js:1"));
    raise(thrown("boom", "at b.js:2"));
    expect(bridge.namesCalled("plugin:log|log")).toEqual([
      { level: 5, message: "[webview] window.onerror: boom\nat a.js:1", location: "webview" },
      { level: 5, message: "[webview] window.onerror: boom\nat b.js:2", location: "webview" },
    ]);
  });

  it("forwards unhandled rejections, with values that are no errors as text", () => {
    const bridge = installFakeBridge();
    const event = new Event("unhandledrejection") as Event & { reason?: unknown };
    event.reason = "lost connection";
    window.dispatchEvent(event);
    expect(bridge.namesCalled("plugin:log|log")).toEqual([
      { level: 5, message: "[webview] unhandledrejection: lost connection", location: "webview" },
    ]);
  });

  it("shows route errors, forwarding all but redirects and not-found", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const [error, shown, forwarded] of [
      [thrown("view broke", "at view.js:3"), "Something went wrong", true],
      [new DesktopNotFoundError(), "Page not found", false],
      [new DesktopRedirectError("/library"), null, false],
    ] as const) {
      const bridge = installFakeBridge();
      function Broken(): never {
        throw error;
      }
      const router = createMemoryRouter([{ path: "/", element: <Broken />, errorElement: <RouteError /> }]);
      const view = render(<RouterProvider router={router} />);
      if (shown) {
        expect(await screen.findByText(shown)).toBeTruthy();
      } else {
        expect(view.container.textContent).toBe("");
      }
      if (error instanceof Error && shown === "Something went wrong")
        expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
      expect(bridge.namesCalled("plugin:log|log").length > 0).toBe(forwarded);
      if (forwarded)
        expect(bridge.namesCalled("plugin:log|log")[0]).toMatchObject({
          message: "[webview] route: view broke\nat view.js:3",
        });
      view.unmount();
    }
    vi.restoreAllMocks();
  });
});
