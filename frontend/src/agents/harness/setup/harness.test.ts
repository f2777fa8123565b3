import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAiSetup, useAiSetupStore } from "../../../settings/aiSetup";
import { usePreferencesStore } from "../../../settings/preferences";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import { memoryStore } from "../../../test/memoryStore";
import { removeHarnessAccount, setHarnessAccountEnabled } from "./accounts";
import {
  accountLabel,
  chooseSignInAccount,
  installHarness,
  installLabel,
  planLabel,
  startHarnessAutoInstall,
  useHarnessStore,
  type HarnessAccount,
} from "./harness";
import { STATUS_POLL_MS, useHarnessStatus } from "./status";

let bridge: FakeBridge;
const account = (id: string, over: Partial<HarnessAccount> = {}): HarnessAccount => ({ id, label: "", pending: false, disabled: false, ...over });

beforeEach(() => {
  bridge = installFakeBridge();
  useHarnessStore.setState({ phases: { claude: { kind: "idle" }, codex: { kind: "idle" } }, revisions: { claude: 0, codex: 0 }, accounts: { claude: [], codex: [] } });
  useAiSetupStore.setState({ loaded: true, setup: defaultAiSetup() });
  usePreferencesStore.setState({ selection: null, thinking: {} });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

it.each([
  [{ type: "resolving" }, { label: "Setting up integration..." }],
  [{ type: "downloading", received: 42, total: 100 }, { label: "Downloading integration... 42%", progress: 0.42 }],
  [{ type: "downloading", received: 150, total: 100 }, { label: "Downloading integration... 100%", progress: 1 }],
  [{ type: "downloading", received: 42, total: null }, { label: "Downloading integration..." }],
  [{ type: "verifying" }, { label: "Installing integration...", progress: 1 }],
  [{ type: "extracting" }, { label: "Installing integration...", progress: 1 }],
])("labels the install record %j", (record, label) => {
  expect(installLabel(record)).toEqual(label);
});

describe("installing a program", () => {
  it("starts one installation for two asks, follows its records, then reloads both kinds' accounts", async () => {
    let finish!: () => void;
    bridge.answers.install_harness = (args) => {
      const channel = bridge.channel((args as { onEvent: { toJSON(): string } }).onEvent.toJSON());
      channel.send({ type: "downloading", received: 42, total: 100 });
      return new Promise<string>((resolve) => (finish = () => resolve("/h/claude")));
    };
    const first = installHarness("claude");
    const second = installHarness("claude");
    await vi.waitFor(() => expect(useHarnessStore.getState().phases.claude).toEqual({ kind: "running", label: "Downloading integration... 42%", progress: 0.42 }));
    expect(useHarnessStore.getState().revisions.claude).toBe(1);
    finish();
    await Promise.all([first, second]);
    expect(bridge.log.filter((c) => c === "install_harness")).toHaveLength(1);
    expect(useHarnessStore.getState()).toMatchObject({ phases: { claude: { kind: "idle" } }, revisions: { claude: 2 } });
    expect(bridge.namesCalled("list_harness_accounts")).toEqual([{ kind: "claude" }, { kind: "codex" }]);
  });

  it("installs at start the kinds with a signed-up account, and retries failed ones when the network returns", async () => {
    bridge.answers.list_harness_accounts = (args) => ((args as { kind: string }).kind === "codex" ? [account("c1")] : [account("p1", { pending: true })]);
    bridge.answers.install_harness = () => Promise.reject(new Error("registry unreachable"));
    const stop = startHarnessAutoInstall();
    await vi.waitFor(() => expect(useHarnessStore.getState().phases.codex).toEqual({ kind: "failed", message: "The program could not be installed. Try again." }));
    expect(bridge.namesCalled("install_harness")).toMatchObject([{ kind: "codex" }]);
    bridge.answers.install_harness = () => "/h/codex";
    window.dispatchEvent(new Event("online"));
    await vi.waitFor(() => expect(useHarnessStore.getState().phases.codex).toEqual({ kind: "idle" }));
    expect(bridge.namesCalled("install_harness")).toHaveLength(2);
    stop();
  });
});

describe("the status view", () => {
  it("polls while the program is not ready, and stops once it is", async () => {
    vi.useFakeTimers();
    let state = "signedOut";
    bridge.answers.detect_harness = () => ({ state });
    const { result } = renderHook(() => useHarnessStatus("claude", "a1"));
    await act(async () => {});
    expect(result.current.status).toEqual({ state: "signedOut" });
    state = "ready";
    await act(async () => vi.advanceTimersByTime(STATUS_POLL_MS));
    expect(result.current.status).toEqual({ state: "ready" });
    await act(async () => vi.advanceTimersByTime(STATUS_POLL_MS * 3));
    expect(bridge.namesCalled("detect_harness")).toEqual([
      { kind: "claude", account: "a1", fresh: false },
      { kind: "claude", account: "a1", fresh: false },
    ]);
  });
});

describe("accounts", () => {
  it.each([
    [account("abcdef", { email: "a@x.example", label: "Work" }), "a@x.example"],
    [account("abcdef", { label: "Work" }), "Work"],
    [account("abcdef"), "Account abcd"],
  ])("names %j %s", (a, label) => {
    expect(accountLabel(a)).toBe(label);
  });

  it("capitalises the plan", () => {
    expect([planLabel("max"), planLabel(undefined)]).toEqual(["Max", undefined]);
  });

  it("signs in the pending account, else the first signed out, else a new one", async () => {
    bridge.answers.list_harness_accounts = () => [account("a1"), account("a2"), account("p1", { pending: true })];
    expect((await chooseSignInAccount("claude")).id).toBe("p1");
    bridge.answers.list_harness_accounts = () => [account("a1"), account("a2")];
    bridge.answers.detect_harness = (args) => ({ state: (args as { account: string }).account === "a2" ? "signedOut" : "ready" });
    expect((await chooseSignInAccount("claude")).id).toBe("a2");
    bridge.answers.detect_harness = () => ({ state: "ready" });
    bridge.answers.add_harness_account = () => account("new1", { pending: true });
    expect((await chooseSignInAccount("claude")).id).toBe("new1");
    expect(bridge.namesCalled("add_harness_account")).toEqual([{ kind: "claude", label: null }]);
  });

  it("disconnects the provider when its last signed-up account is removed", async () => {
    const kv = memoryStore();
    useAiSetupStore.setState({ setup: { ...defaultAiSetup(), connected: ["claude-cli"] } });
    bridge.answers.list_harness_accounts = () => [account("a2"), account("p1", { pending: true })];
    await removeHarnessAccount(kv, memoryStore(), "claude", "a1");
    expect(useAiSetupStore.getState().setup.connected).toEqual(["claude-cli"]);
    bridge.answers.list_harness_accounts = () => [account("p1", { pending: true })];
    await removeHarnessAccount(kv, memoryStore(), "claude", "a2");
    expect(useAiSetupStore.getState().setup.connected).toEqual([]);
    expect(bridge.namesCalled("remove_harness_account")).toEqual([{ kind: "claude", account: "a1" }, { kind: "claude", account: "a2" }]);
  });

  it("refuses to switch off the only account of the only usable provider, and otherwise the provider follows its accounts", async () => {
    const kv = memoryStore();
    useAiSetupStore.setState({ setup: { ...defaultAiSetup(), hostedEnabled: [], connected: ["codex-cli"] } });
    let accounts = [account("c1")];
    bridge.answers.list_harness_accounts = () => accounts;
    await setHarnessAccountEnabled(kv, "codex", "c1", false);
    expect(bridge.log).not.toContain("set_harness_account_enabled");
    useAiSetupStore.setState({ setup: { ...defaultAiSetup(), connected: ["codex-cli"] } });
    bridge.answers.set_harness_account_enabled = () => {
      accounts = [account("c1", { disabled: true })];
      return null;
    };
    await setHarnessAccountEnabled(kv, "codex", "c1", false);
    expect(useAiSetupStore.getState().setup.byoDisabled).toEqual(["codex-cli"]);
  });
});
