import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAiSetup, useAiSetupStore } from "../../../settings/aiSetup";
import { usePreferencesStore } from "../../../settings/preferences";
import { installFakeBridge, type FakeBridge } from "../../../test/fakeBridge";
import { renderInSettingsHost } from "../../../test/settingsHost";
import { useHarnessStore } from "./harness";
import { MethodStep, SETUP_FAILED } from "./SetupSteps";
import { CODE_FIELD_AFTER_MS } from "./signIn";

let bridge: FakeBridge;
let state: string;
let login: ReturnType<FakeBridge["channel"]> | null;

beforeEach(() => {
  state = "missing";
  login = null;
  useHarnessStore.setState({ phases: { claude: { kind: "idle" }, codex: { kind: "idle" } }, revisions: { claude: 0, codex: 0 } });
  useAiSetupStore.setState({ loaded: true, setup: defaultAiSetup() });
  usePreferencesStore.setState({ selection: null, thinking: {} });
  bridge = installFakeBridge({
    list_harness_accounts: () => [{ id: "p1", label: "", pending: true, disabled: false }],
    detect_harness: () => ({ state }),
    install_harness: () => {
      state = "signedOut";
      return "/h/claude";
    },
    start_harness_login: (args) => {
      login = bridge.channel((args as { onEvent: { toJSON(): string } }).onEvent.toJSON());
      return null;
    },
  });
});
afterEach(() => vi.useRealTimers());

describe("the first-run subscription choice", () => {
  it("installs, signs in with the code and connects the subscription", async () => {
    const go = vi.fn();
    const finish = vi.fn();
    renderInSettingsHost(<MethodStep provider="anthropic" go={go} finish={finish} />);
    expect(screen.getByText("Do you want to use the API or your subscription?")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Subscription" }));
    await screen.findByRole("button", { name: "Opening browser for authentication..." });
    expect(bridge.namesCalled("install_harness")).toHaveLength(1);
    expect(bridge.namesCalled("start_harness_login")).toMatchObject([{ kind: "claude", account: "p1" }]);
    vi.useFakeTimers();
    act(() => login!.send({ type: "url", url: "https://claude.example/oauth" }));
    expect(screen.getByRole("button", { name: "https://claude.example/oauth" })).toBeTruthy();
    act(() => vi.advanceTimersByTime(CODE_FIELD_AFTER_MS));
    expect(screen.getByRole("button", { name: "Waiting for your code..." })).toBeTruthy();
    vi.useRealTimers();
    await userEvent.type(screen.getByRole("textbox", { name: "Code" }), "code-123");
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(screen.getByRole("button", { name: "Signing in..." })).toBeTruthy();
    state = "ready";
    act(() => login!.send({ type: "exit", code: 0 }));
    await vi.waitFor(() => expect(finish).toHaveBeenCalledOnce());
    expect(useAiSetupStore.getState().setup.connected).toEqual(["claude-cli"]);
    expect(usePreferencesStore.getState().selection).toEqual({ provider: "claude-cli", model: "sonnet" });
    expect(go).not.toHaveBeenCalled();
  });

  it("offers to try again or go back after a failed sign-in, and goes to the key form for the API", async () => {
    state = "signedOut";
    const go = vi.fn();
    renderInSettingsHost(<MethodStep provider="openai" go={go} finish={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Subscription" }));
    await vi.waitFor(() => expect(login).not.toBeNull());
    act(() => login!.send({ type: "exit", code: 1 }));
    expect(screen.getByRole("alert").textContent).toBe("Sign-in did not complete.");
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(bridge.namesCalled("start_harness_login")).toHaveLength(2);
    act(() => login!.send({ type: "exit", code: 1 }));
    await userEvent.click(screen.getByRole("button", { name: "No, go back" }));
    await userEvent.click(screen.getByRole("button", { name: "API" }));
    expect(go).toHaveBeenCalledWith({ id: "key", provider: "openai-key" });
  });

  it("says so when no account can be made", async () => {
    bridge.answers.list_harness_accounts = () => [];
    bridge.answers.add_harness_account = () => Promise.reject(new Error("accounts file locked"));
    renderInSettingsHost(<MethodStep provider="anthropic" go={() => {}} finish={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: "Subscription" }));
    expect((await screen.findByRole("alert")).textContent).toBe(SETUP_FAILED);
  });
});
