import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeAuth } from "../auth/fake";
import { FakeCloud } from "../cloud/fake";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import type { ReactNode } from "react";
import type { StartupHooks } from "../bootstrap";
import { installFakeBridge, testConfig, type FakeBridge } from "../test/fakeBridge";

// Start-up keeps page-lifetime state: each test runs it from fresh modules.
let unmount = () => {};
let bridge: FakeBridge;
let keyring: Map<string, string>;
let auth: FakeAuth;
let cloud: FakeCloud;

async function start(extra: Partial<StartupHooks> = {}) {
  vi.resetModules();
  const { bootstrap, unmountApp } = await import("../bootstrap");
  const { createSessionHooks } = await import("./startupHooks");
  const { createSettingsHooks } = await import("../settings/startupHooks");
  unmount = unmountApp;
  await bootstrap({ ...createSessionHooks(() => auth), ...createSettingsHooks(), createCloudClient: () => cloud, ...extra });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  window.history.replaceState(null, "", "/");
  localStorage.clear();
  keyring = new Map();
  auth = new FakeAuth({ signedIn: false });
  cloud = new FakeCloud();
  bridge = installFakeBridge({
    get_config: () => testConfig(),
    secret_get: (args) => keyring.get((args as { key: string }).key) ?? null,
    secret_set: (args) => void keyring.set((args as { key: string }).key, (args as { value: string }).value),
    secret_delete: (args) => void keyring.delete((args as { key: string }).key),
    // This computer has answered the first-run questions before.
    store_kv_get: (args) => ((args as { key: string }).key === "aiConfig" ? '{"answered":true}' : null),
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => unmount());
  delete window.__ZENTROVA_IPC__;
  vi.restoreAllMocks();
});

async function typeCode(code: string) {
  for (const [i, digit] of [...code].entries()) await userEvent.type(screen.getByLabelText(`Digit ${i + 1}`), digit);
}

async function toCodeStep() {
  await userEvent.click(await screen.findByRole("button", { name: "Sign in with email" }));
  const field = screen.getByLabelText("Email");
  await userEvent.type(field, "  Ada@Example.");
  expect(screen.queryByRole("button", { name: "Continue" })).toBeNull();
  await userEvent.type(field, "ORG ");
  await userEvent.click(screen.getByRole("button", { name: "Continue" }));
  expect(await screen.findByRole("button", { name: "ada@example.org" })).toBeTruthy();
}

describe("signing in at start-up", () => {
  it("with an empty keyring signs in by mail code and opens the library with cloud tokens", async () => {
    await start();
    await toCodeStep();
    expect(auth.calls.at(-1)).toEqual({ method: "emailOtp.sendVerificationOtp", input: { email: "ada@example.org", type: "sign-in" } });
    expect(screen.getByRole("button", { name: "Resend code in 30s" })).toBeTruthy();
    await typeCode("123456");
    expect(await screen.findByRole("heading", { name: "Library" })).toBeTruthy();
    expect(auth.calls.find((c) => c.method === "signIn.emailOtp")?.input).toEqual({ email: "ada@example.org", otp: "123456" });
    expect(keyring.get("session_token")).toBe("fake-session-token");
    expect(await cloud.fetchToken!({ forceRefreshToken: false })).toMatch(/\./);
    await waitFor(() => expect(cloud.calls.map((c) => c.name)).toContain("devices:heartbeat"));
  });

  it.each([
    ["OTP_EXPIRED", { data: null, error: { code: "OTP_EXPIRED" } }, "That code has expired. Request a new one."],
    ["TOO_MANY_ATTEMPTS", { data: null, error: { code: "TOO_MANY_ATTEMPTS" } }, "Too many attempts. Request a new code."],
    ["another code", { data: null, error: { code: "INVALID_OTP" } }, "That code is not correct."],
    ["no token", { data: {}, error: null }, "Sign-in could not be completed."],
    ["no answer", null, "Sign-in could not be completed."],
  ])("shows %s and clears the boxes", async (_, answer, message) => {
    auth.script("signIn.emailOtp", () => answer as never);
    await start();
    await toCodeStep();
    await typeCode("000000");
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect((screen.getByLabelText("Digit 6") as HTMLInputElement).value).toBe("");
    expect(keyring.has("session_token")).toBe(false);
  });

  it("offers to resend the code once the 30-second countdown ends", async () => {
    // The clock also moves with real time, so the page's own waiting still works.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await start();
      await toCodeStep();
      // Each second is one render: step the clock a second at a time.
      const seconds = async (n: number) => {
        for (let i = 0; i < n; i++) await act(() => vi.advanceTimersByTimeAsync(1_000));
      };
      await seconds(25);
      const waiting = screen.getByRole("button", { name: /^Resend code in \d+s$/ });
      expect(waiting).toHaveProperty("disabled", true);
      await seconds(6);
      act(() => screen.getByRole("button", { name: "Resend code" }).click());
      await act(() => vi.advanceTimersByTimeAsync(0));
    } finally {
      vi.useRealTimers();
    }
    expect(auth.calls.filter((c) => c.method === "emailOtp.sendVerificationOtp")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Resend code in 30s" })).toBeTruthy();
  });

  it("gives the development program the session's status and sign-out, which empties the signed-in tree", async () => {
    bridge.answers.get_config = () => testConfig({ channel: "dev" });
    keyring.set("session_token", "s");
    auth.signedIn = true;
    let cache: QueryClient | null = null;
    const LocalDataProvider = ({ children }: { children: ReactNode }) => <div data-slot="local">{children}</div>;
    const SetupGate = ({ children }: { children: ReactNode }) => {
      cache = useQueryClient();
      cache.setQueryData(["probe"], "cached");
      return <div data-slot="setup">{children}</div>;
    };
    await start({ LocalDataProvider, SetupGate });
    const library = await screen.findByRole("heading", { name: "Library" });
    expect(library.closest('[data-slot="setup"]')?.parentElement?.dataset.slot).toBe("local");
    expect(window.__zentrovaDev?.session?.status()).toBe("signedIn");
    await act(() => window.__zentrovaDev!.session!.signOut());
    expect(await screen.findByRole("button", { name: "Sign in with email" })).toBeTruthy();
    expect(document.querySelector("[data-slot]")).toBeNull();
    expect(keyring.has("session_token")).toBe(false);
    expect(cache!.getQueryData(["probe"])).toBeUndefined();
    const reset = bridge.namesCalled("store_kv_set").find((a) => (a as { key: string }).key === "aiConfig") as { value: string };
    expect(JSON.parse(reset.value)).toMatchObject({ answered: false, hostedEnabled: ["claude-by-zentrova"], connected: [] });
    expect(bridge.namesCalled("store_kv_delete")).toContainEqual({ key: "session.org" });
    delete window.__zentrovaDev;
  });

  it("reports a code that could not be sent with the backend's message", async () => {
    auth.script("emailOtp.sendVerificationOtp", () => ({ data: null, error: { message: "Mail is down" } }));
    await start();
    await userEvent.click(await screen.findByRole("button", { name: "Sign in with email" }));
    await userEvent.type(screen.getByLabelText("Email"), "a@b.cd");
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Mail is down");
  });

  it("opens the browser for Google, and the title bar's Back returns to the choice", async () => {
    await start();
    await userEvent.click(await screen.findByRole("button", { name: "Sign in with Google" }));
    expect(await screen.findByText("Continue in your browser")).toBeTruthy();
    const [{ url }] = bridge.namesCalled("plugin:opener|open_url") as { url: string }[];
    expect(url).toMatch(/^https:\/\/web\.example\/api\/auth\/oauth2\/authorize\?response_type=code&.*&provider=google$/);
    await userEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(await screen.findByRole("button", { name: "Sign in with Apple" })).toBeTruthy();

    bridge.answers["plugin:opener|open_url"] = () => Promise.reject(new Error("no browser"));
    await userEvent.click(screen.getByRole("button", { name: "Sign in with Apple" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not open the browser to sign in");
  });

  it("signs out right after start when the backend no longer knows the stored session", async () => {
    keyring.set("session_token", "stale");
    auth.signedIn = true;
    auth.script("getSession", () => ({ data: null, error: null }));
    await start();
    expect(await screen.findByRole("button", { name: "Sign in with email" })).toBeTruthy();
    expect(keyring.has("session_token")).toBe(false);
    expect(auth.calls.map((c) => c.method)).toContain("signOut");
    await waitFor(() => expect(cloud.fetchToken).toBeNull());
    await waitFor(() => expect(cloud.calls.map((c) => c.name)).toContain("devices:removeByInstallation"));
  });
});
