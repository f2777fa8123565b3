import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../../cloud/fake";
import { describeDevice, startDevicePresence } from "../../../session/devicePresence";
import { memoryStore } from "../../../test/memoryStore";
import { defaultAiSetup, useAiSetupStore } from "../../../settings/aiSetup";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import { createProviderReport, providerSummary, STATUS_REREAD_MS, type ProviderEntry } from "./deviceReport";
import { useHarnessStore } from "./harness";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  useHarnessStore.setState({ revisions: { claude: 0, codex: 0 } });
});

describe("the device report", () => {
  it("lists the programs' ready accounts and the connected own keys", async () => {
    useAiSetupStore.setState({
      loaded: true,
      setup: { ...defaultAiSetup(), connected: ["claude-cli", "gemini-key"], byoConfig: { "gemini-key": { baseUrl: "https://g.example/v1beta", models: ["g-1"] } } },
    });
    bridge.answers.list_harness_accounts = (args) =>
      (args as { kind: string }).kind === "claude"
        ? [
            { id: "a1", label: "Work", pending: false, disabled: false },
            { id: "a2", label: "", pending: false, disabled: true },
            { id: "p1", label: "", pending: true, disabled: false },
          ]
        : [{ id: "c1", label: "", pending: false, disabled: false }];
    bridge.answers.detect_harness = (args) =>
      (args as { kind: string }).kind === "claude" ? { state: "ready", account: { email: "me@x.example", plan: "max" } } : { state: "outdated" };
    let now = 0;
    const report = createProviderReport(() => now);
    const entries = await report();
    expect(entries).toEqual([
      { provider: "claude-cli", state: "ready", plan: "max", accounts: [{ id: "a1", label: "me@x.example", plan: "max" }], models: ["fable", "opus", "sonnet", "haiku"] },
      { provider: "codex-cli", state: "outdated", accounts: [], models: ["gpt-6-astra", "gpt-6.1-sol", "gpt-6.1-terra", "gpt-6-luna"] },
      { provider: "gemini-key", state: "ready", models: ["g-1", "gemini-3.1-pro-preview", "gemini-3.8-flash", "gemini-3.5-flash-lite"] },
    ]);
    // Statuses are read again only after five minutes or an installation.
    await report();
    expect(bridge.namesCalled("detect_harness")).toHaveLength(2);
    useHarnessStore.setState({ revisions: { claude: 1, codex: 0 } });
    await report();
    expect(bridge.namesCalled("detect_harness")).toHaveLength(3);
    now = STATUS_REREAD_MS;
    await report();
    expect(bridge.namesCalled("detect_harness")).toHaveLength(5);
  });
});

it("goes with this computer's presence to the cloud", async () => {
  useAiSetupStore.setState({ loaded: true, setup: { ...defaultAiSetup(), connected: ["openai-key"] } });
  bridge.answers["plugin:os|hostname"] = () => "atelier";
  bridge.answers.list_harness_accounts = () => [];
  const cloud = new FakeCloud();
  const kv = memoryStore();
  const stop = startDevicePresence(cloud, describeDevice(kv), createProviderReport());
  await vi.waitFor(() => expect(cloud.calls.some((c) => c.name === "devices:heartbeat")).toBe(true));
  stop();
  const beat = cloud.calls.find((c) => c.name === "devices:heartbeat")!;
  expect(beat.args).toEqual({
    installation: kv.values.get("deviceInstallation"),
    name: "atelier",
    platform: "linux",
    providers: [{ provider: "openai-key", state: "ready", models: ["gpt-6-astra", "gpt-6.1-sol", "gpt-6.1-terra", "gpt-6-luna"] }],
  });
});

const entry = (provider: string, state: ProviderEntry["state"], accounts: { id: string; label: string; plan?: string }[] = []): ProviderEntry => ({ provider, state, accounts, models: [] });

it.each([
  [[entry("claude-cli", "ready", [{ id: "a", label: "Work", plan: "max" }])], "Claude (Max subscription)"],
  [[entry("claude-cli", "ready", [{ id: "a", label: "Work", plan: "max" }, { id: "b", label: "Home", plan: "max" }])], "Claude (Work), Claude (Home)"],
  [[entry("codex-cli", "ready"), entry("openai-key", "ready")], "ChatGPT, OpenAI API key"],
  [[entry("codex-cli", "outdated"), entry("claude-cli", "signedOut")], "Claude not signed in"],
  [[entry("codex-cli", "outdated")], "Codex needs an update"],
  [[], "Nothing connected"],
  [undefined, "Nothing connected"],
])("sums up %j as %s", (entries, text) => {
  expect(providerSummary(entries)).toBe(text);
});
