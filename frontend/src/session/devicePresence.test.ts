import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { memoryStore } from "../test/memoryStore";
import { describeDevice, followDevicePresence, startDevicePresence } from "./devicePresence";
import { useAiSetupStore } from "../settings/aiSetup";
import { useCloudAuthStore } from "./cloudAuth";

let cloud: FakeCloud;
let bridge: FakeBridge;
let kv: ReturnType<typeof memoryStore>;
const beats = () => cloud.calls.filter((c) => c.name === "devices:heartbeat");

beforeEach(() => {
  vi.useFakeTimers();
  cloud = new FakeCloud();
  bridge = installFakeBridge({ "plugin:os|hostname": () => "atelier" });
  kv = memoryStore();
});
afterEach(() => vi.useRealTimers());

describe("device presence", () => {
  it("beats at once and every minute with a lasting installation id, and withdraws on stop", async () => {
    const stop = startDevicePresence(cloud, describeDevice(kv));
    await vi.advanceTimersByTimeAsync(0);
    const installation = kv.values.get("deviceInstallation")!;
    expect(installation).toMatch(/^[0-9a-f-]{36}$/);
    expect(beats().map((c) => c.args)).toEqual([{ installation, name: "atelier", platform: "linux", providers: [] }]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(beats()).toHaveLength(2);

    stop();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(beats()).toHaveLength(2);
    expect(cloud.calls.at(-1)).toMatchObject({ name: "devices:removeByInstallation", args: { installation } });

    // The next start keeps the id.
    startDevicePresence(cloud, describeDevice(kv))();
    await vi.advanceTimersByTimeAsync(0);
    expect(beats().at(-1)?.args).toMatchObject({ installation });
  });

  it("beats on focus or coming online only after 30 s of quiet, never two at once", async () => {
    let finish = () => {};
    cloud.on("devices:heartbeat", () => new Promise<void>((resolve) => (finish = resolve)));
    startDevicePresence(cloud, describeDevice(kv));
    await vi.advanceTimersByTimeAsync(29_999);
    window.dispatchEvent(new Event("focus"));
    finish();
    await vi.advanceTimersByTimeAsync(1);
    expect(beats()).toHaveLength(1);

    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(beats()).toHaveLength(2);
  });

  it("falls back to the platform name, ignores failed beats and retries a failed id read", async () => {
    bridge.answers["plugin:os|hostname"] = () => Promise.reject(new Error("no plugin"));
    cloud.on("devices:heartbeat", () => {
      throw new Error("offline");
    });
    let reads = 0;
    const get = kv.get;
    kv.get = async (key) => (++reads === 1 ? Promise.reject(new Error("store busy")) : get(key));
    startDevicePresence(cloud, describeDevice(kv));
    await vi.advanceTimersByTimeAsync(0);
    expect(beats()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(beats().map((c) => c.args)).toEqual([expect.objectContaining({ name: "linux" })]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(beats()).toHaveLength(2);
  });

  it("is present only while the cloud accepts the session and the AI set-up is loaded", async () => {
    useCloudAuthStore.setState({ authenticated: false });
    useAiSetupStore.setState({ loaded: false });
    const stop = followDevicePresence(cloud, describeDevice(kv));
    useCloudAuthStore.setState({ authenticated: true });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(beats()).toHaveLength(0);

    useAiSetupStore.setState({ loaded: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(beats()).toHaveLength(1);

    // The cloud refusing the token withdraws the device until it takes one again.
    useCloudAuthStore.setState({ authenticated: false });
    expect(cloud.calls.at(-1)?.name).toBe("devices:removeByInstallation");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(beats()).toHaveLength(1);
    useCloudAuthStore.setState({ authenticated: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(beats()).toHaveLength(2);

    stop();
    const calls = cloud.calls.length;
    expect(cloud.calls.at(-1)?.name).toBe("devices:removeByInstallation");
    useCloudAuthStore.setState({ authenticated: false });
    useCloudAuthStore.setState({ authenticated: true });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(cloud.calls).toHaveLength(calls);
  });
});
