import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopConfig } from "../config";
import type { Notice, Notifier } from "../notify";
import { useConnectionStore } from "../stores";
import { testConfig } from "../test/fakeBridge";
import { CHECK_INTERVAL_MS, startUpdatePoller } from "./poller";

function recordingNotifier() {
  const shown: (Notice & { kind: "show" | "error" })[] = [];
  const notifier: Notifier = {
    show: (n) => shown.push({ ...n, kind: "show" }),
    error: (n) => shown.push({ ...n, kind: "error" }),
  };
  return { shown, notifier };
}

const config = (overrides: Partial<DesktopConfig> = {}) => testConfig(overrides) as unknown as DesktopConfig;

describe("update poller", () => {
  let stop = () => {};
  beforeEach(() => {
    vi.useFakeTimers();
    useConnectionStore.setState({ online: true });
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("checks 10 s after start, then every six hours, and on focus once that long has passed", async () => {
    const check = vi.fn().mockResolvedValue(false);
    stop = startUpdatePoller(config(), { notifier: recordingNotifier().notifier, check, now: () => Date.now() });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(check).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(check).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event("focus"));
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    window.dispatchEvent(new Event("focus"));
    expect(check).toHaveBeenCalledTimes(2);
    vi.setSystemTime(Date.now() + 1);
    window.dispatchEvent(new Event("focus"));
    expect(check).toHaveBeenCalledTimes(3);
  });

  it("never checks without an enabled updater and a build commit", async () => {
    for (const c of [
      config({ updater: { enabled: false, endpoint: null } }),
      config({ buildInfo: { version: "2026.11.1", commit: null } }),
    ]) {
      const check = vi.fn().mockResolvedValue(false);
      const halt = startUpdatePoller(c, { notifier: recordingNotifier().notifier, check });
      await vi.advanceTimersByTimeAsync(2 * CHECK_INTERVAL_MS);
      expect(check).not.toHaveBeenCalled();
      halt();
    }
  });

  it("skips a check while offline or while another one runs", async () => {
    let finish: (ready: boolean) => void = () => {};
    const check = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    useConnectionStore.setState({ online: false });
    stop = startUpdatePoller(config(), { notifier: recordingNotifier().notifier, check });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(check).not.toHaveBeenCalled();
    useConnectionStore.setState({ online: true });
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(1);
    finish(false);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(2);
  });

  it("offers a restart for a ready update and reports a failed installation or check", async () => {
    const { shown, notifier } = recordingNotifier();
    const restart = vi.fn().mockRejectedValue("signature mismatch");
    stop = startUpdatePoller(config(), { notifier, check: vi.fn().mockResolvedValue(true), restart });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatchObject({
      kind: "show",
      id: "zentrova-updater",
      title: "An update is available",
      description: "Restart to install the update",
      action: { label: "Restart" },
    });
    shown[0].action!.onClick();
    await vi.advanceTimersByTimeAsync(0);
    expect(restart).toHaveBeenCalledTimes(1);
    expect(shown[1]).toMatchObject({
      kind: "error",
      id: "zentrova-updater",
      title: "Update could not be installed",
      description: "signature mismatch",
    });
    stop();

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    stop = startUpdatePoller(config(), { notifier, check: vi.fn().mockRejectedValue("offline") });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(warn).toHaveBeenCalledWith("updater: check failed", "offline");
    expect(shown).toHaveLength(2);
  });
});
