import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeAuth } from "../auth/fake";
import { DEFAULT_POLICIES, FakeCloud } from "../cloud/fake";
import { installFakeBridge, testConfig } from "../test/fakeBridge";

// Start-up keeps page-lifetime state: each test runs it from fresh modules.
let unmount = () => {};
let stored: Map<string, string>;
let cloud: FakeCloud;

async function start(before: (modules: { registerSetupStep: typeof import("./FirstRunSetup").registerSetupStep }) => void = () => {}) {
  vi.resetModules();
  const { bootstrap, unmountApp } = await import("../bootstrap");
  const { createSessionHooks } = await import("../session/startupHooks");
  const { createSettingsHooks } = await import("./startupHooks");
  before(await import("./FirstRunSetup"));
  unmount = unmountApp;
  await bootstrap({ ...createSessionHooks(() => new FakeAuth()), ...createSettingsHooks(), createCloudClient: () => cloud });
}

const choose = async (label: string) => userEvent.click(await screen.findByRole("button", { name: new RegExp(`^${label}`) }));
const question = () => screen.getByRole("heading", { level: 1 }).textContent;
const path = () => window.location.pathname;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  window.history.replaceState(null, "", "/");
  stored = new Map();
  cloud = new FakeCloud();
  const keyring = new Map([["session_token", "s"]]);
  installFakeBridge({
    get_config: () => testConfig({ channel: "dev" }),
    secret_get: (args) => keyring.get((args as { key: string }).key) ?? null,
    store_kv_get: (args) => stored.get((args as { key: string }).key) ?? null,
    store_kv_set: (args) => void stored.set((args as { key: string }).key, (args as { value: string }).value),
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => unmount());
  delete window.__ZENTROVA_IPC__;
  delete window.__zentrovaDev;
  vi.restoreAllMocks();
});

describe("the first-run set-up", () => {
  it("asks where data lives and about own models, walks back and forward, and finishes on the start page", async () => {
    await start();
    expect(await screen.findByRole("heading", { name: "Do you want to enable cloud sync for your data?" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Yes (Enable real-time collaboration and cloud agents)" })).toBeTruthy();
    await choose("No");
    expect(question()).toBe("Do you want to use your own models or subscriptions?");
    expect(stored.get("localStorageModeChoice")).toBe("true");

    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(question()).toBe("Do you want to enable cloud sync for your data?");
    await userEvent.click(screen.getByRole("button", { name: "Forward" }));
    expect(question()).toBe("Do you want to use your own models or subscriptions?");
    expect(screen.getByRole("button", { name: "Yes (Save money by using your Claude / ChatGPT)" })).toBeTruthy();

    await choose("No");
    await waitFor(() => expect(path()).toBe("/start"));
    expect(JSON.parse(stored.get("aiConfig")!)).toMatchObject({ answered: true, hostedEnabled: ["claude-by-zentrova"], updatedAt: expect.any(Number) });
    expect(window.history.state?.idx).toBe(0);
  });

  it("starts with own models while the organisation fixes the storage, then hands the provider its own steps", async () => {
    stored.set("orgPoliciesMirror", JSON.stringify({ ...DEFAULT_POLICIES, localStorageMode: "enforced" }));
    cloud.on("policies:get", () => new Promise(() => {}));
    await start(({ registerSetupStep }) => registerSetupStep("method", ({ provider }) => <p>{`how to connect ${provider}`}</p>));
    expect(await screen.findByRole("heading", { name: "Do you want to use your own models or subscriptions?" })).toBeTruthy();
    expect(window.__zentrovaDev?.settings?.decisions()).toMatchObject({ storesLocally: true });
    await choose("Yes");
    expect(question()).toBe("Which model provider do you want to use?");
    await choose("ChatGPT");
    expect(screen.getByText("how to connect openai")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    await choose("Claude");
    expect(screen.getByText("how to connect anthropic")).toBeTruthy();
  });

  it.each([
    ["Yes", "false"],
    ["No", "true"],
  ])("stores the storage answer %s and finishes when own providers are forbidden", async (answer, choice) => {
    cloud.on("policies:get", { ...DEFAULT_POLICIES, customProviders: "forbidden" });
    await start();
    await choose(answer);
    await waitFor(() => expect(path()).toBe("/start"));
    expect(stored.get("localStorageModeChoice")).toBe(choice);
  });

  it("asks nothing when the organisation fixes both the storage and the providers", async () => {
    cloud.on("policies:get", { ...DEFAULT_POLICIES, localStorageMode: "forbidden", customProviders: "forbidden" });
    await start();
    await waitFor(() => expect(path()).toBe("/start"));
    expect(JSON.parse(stored.get("aiConfig")!)).toMatchObject({ answered: true });
    expect(JSON.parse(stored.get("orgPoliciesMirror")!)).toMatchObject({ localStorageMode: "forbidden" });
  });

  it("lets an answered set-up through to the application", async () => {
    stored.set("aiConfig", JSON.stringify({ answered: true }));
    await start();
    expect(await screen.findByRole("heading", { name: "Library" })).toBeTruthy();
    expect(path()).toBe("/library");
  });
});
