import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { useCloudAuthStore } from "./cloudAuth";
import { isUnauthenticated, Reconnecting } from "./Reconnecting";

beforeEach(() => {
  vi.useFakeTimers();
  useCloudAuthStore.setState({ hasSession: null, endSession: null });
});
afterEach(() => vi.useRealTimers());

describe("reconnecting a view", () => {
  it("recognises the backend's refusal", () => {
    expect(isUnauthenticated(new Error("[Request ID: 1] Server Error Uncaught Error: Unauthenticated"))).toBe(true);
    expect(isUnauthenticated(new Error("Not found"))).toBe(false);
    expect(isUnauthenticated("Unauthenticated")).toBe(false);
  });

  it("asks for recovery, fades in after 1 s and retries once when authentication returns", () => {
    const recover = vi.fn();
    const retry = vi.fn();
    useCloudAuthStore.setState({ authenticated: true, recover });
    render(<Reconnecting retry={retry} fallback={<p>Could not load</p>} />);
    expect(recover).toHaveBeenCalledTimes(1);
    const status = screen.getByRole("status");
    expect(status.style.opacity).toBe("0");
    act(() => vi.advanceTimersByTime(1_000));
    expect(status.style.opacity).toBe("1");
    expect(retry).not.toHaveBeenCalled();

    act(() => useCloudAuthStore.setState({ authenticated: false }));
    act(() => useCloudAuthStore.setState({ authenticated: true }));
    act(() => useCloudAuthStore.setState({ authenticated: false }));
    act(() => useCloudAuthStore.setState({ authenticated: true }));
    expect(retry).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["after 15 s without an outcome", () => {}, 15_000],
    ["at once when recovery cannot start", null, 0],
  ])("shows the view's fallback %s", (_, recover, after) => {
    useCloudAuthStore.setState({ authenticated: false, recover });
    render(<Reconnecting retry={() => {}} fallback={<p>Could not load</p>} />);
    if (after > 0) {
      act(() => vi.advanceTimersByTime(after - 1));
      expect(screen.queryByText("Could not load")).toBeNull();
      act(() => vi.advanceTimersByTime(1));
    }
    expect(screen.getByText("Could not load")).toBeTruthy();
  });

  it("ends a session the backend no longer knows instead of recovering", () => {
    const recover = vi.fn();
    const endSession = vi.fn();
    useCloudAuthStore.setState({ authenticated: false, hasSession: false, recover, endSession });
    render(<Reconnecting retry={() => {}} fallback={<p>Could not load</p>} />);
    expect(endSession).toHaveBeenCalledTimes(1);
    expect(recover).not.toHaveBeenCalled();
  });
});
