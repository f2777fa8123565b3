import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import { CODE_FIELD_AFTER_MS, useHarnessSignIn } from "./signIn";

let bridge: FakeBridge;
let login: ReturnType<FakeBridge["channel"]>;

beforeEach(() => {
  bridge = installFakeBridge({
    start_harness_login: (args) => {
      login = bridge.channel((args as { onEvent: { toJSON(): string } }).onEvent.toJSON());
      return null;
    },
  });
});
afterEach(() => vi.useRealTimers());

describe("signing in", () => {
  it("shows the browser, then for Claude the code field 4 s later, and finishes on exit 0", async () => {
    vi.useFakeTimers();
    const signedIn = vi.fn();
    const { result } = renderHook(() => useHarnessSignIn("claude", "a1", signedIn));
    act(() => result.current.start());
    expect(result.current.phase).toEqual({ kind: "starting" });
    act(() => login.send({ type: "url", url: "https://claude.example/oauth" }));
    expect(result.current.phase).toEqual({ kind: "browser", url: "https://claude.example/oauth" });
    act(() => vi.advanceTimersByTime(CODE_FIELD_AFTER_MS - 1));
    expect(result.current.phase.kind).toBe("browser");
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.phase).toEqual({ kind: "code", url: "https://claude.example/oauth" });
    await act(() => result.current.submitCode("abc#123"));
    expect(result.current.phase).toEqual({ kind: "finishing", url: "https://claude.example/oauth" });
    expect(bridge.namesCalled("submit_harness_login_code")).toEqual([{ kind: "claude", account: "a1", code: "abc#123" }]);
    act(() => login.send({ type: "exit", code: 0 }));
    expect(result.current.phase).toEqual({ kind: "idle" });
    expect(signedIn).toHaveBeenCalledOnce();
  });

  it.each([
    ["claude", [{ type: "line", line: "Login failed: state mismatch" }], "Login failed: state mismatch"],
    ["claude", [], "Sign-in did not complete."],
    ["codex", [{ type: "url", url: "https://auth.example" }, { type: "line", line: "Waiting..." }], "Sign-in did not complete."],
    ["codex", [{ type: "line", line: "port 1455 in use" }], "port 1455 in use"],
  ] as const)("fails a %s sign-in that exits otherwise with its text", (kind, records, message) => {
    const { result } = renderHook(() => useHarnessSignIn(kind, "a1"));
    act(() => result.current.start());
    act(() => {
      for (const r of records) login.send(r);
      login.send({ type: "exit", code: 1 });
    });
    expect(result.current.phase).toEqual({ kind: "failed", message });
  });

  it("shows a refused code's error", async () => {
    bridge.answers.submit_harness_login_code = () => Promise.reject(new Error("no sign-in is waiting for a code"));
    const { result } = renderHook(() => useHarnessSignIn("claude", "a1"));
    act(() => result.current.start());
    await act(() => result.current.submitCode("x"));
    expect(result.current.phase).toEqual({ kind: "failed", message: "no sign-in is waiting for a code" });
  });

  it("cancels on request and when the screen goes", () => {
    const { result, unmount } = renderHook(() => useHarnessSignIn("codex", "a2"));
    act(() => result.current.start());
    act(() => result.current.cancel());
    expect(result.current.phase).toEqual({ kind: "idle" });
    act(() => result.current.start());
    unmount();
    expect(bridge.namesCalled("cancel_harness_login")).toEqual([{ kind: "codex", account: "a2" }, { kind: "codex", account: "a2" }]);
  });
});
