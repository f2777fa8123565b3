import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAuth } from "../auth/fake";
import { FakeCloud } from "../cloud/fake";
import { installFakeBridge, testConfig, type FakeBridge } from "../test/fakeBridge";

// Start-up keeps page-lifetime state: each test runs it from fresh modules.
let unmount = () => {};
let bridge: FakeBridge;
let keyring: Map<string, string>;

async function start(channel: string) {
  vi.resetModules();
  const { bootstrap, unmountApp } = await import("../bootstrap");
  const { createSessionHooks } = await import("../session/startupHooks");
  const { createLocalDataHooks } = await import("./startupHooks");
  const installed = await import("./libraryActions");
  unmount = unmountApp;
  bridge.answers.get_config = () => testConfig({ channel });
  await bootstrap({ ...createSessionHooks(() => new FakeAuth({ signedIn: true })), createCloudClient: () => new FakeCloud(), ...createLocalDataHooks() });
  return installed;
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  window.history.replaceState(null, "", "/");
  keyring = new Map();
  bridge = installFakeBridge({
    secret_get: (args) => keyring.get((args as { key: string }).key) ?? null,
    secret_delete: (args) => void keyring.delete((args as { key: string }).key),
    local_db_list: () => [],
    local_folder_list: () => [],
    local_tag_list: () => [],
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  act(() => unmount());
  delete window.__ZENTROVA_IPC__;
  delete window.__zentrovaDev;
  vi.restoreAllMocks();
});

describe("the local data layer at start-up", () => {
  it("installs its stores at once and starts only inside the signed-in tree", async () => {
    const installed = await start("production");
    expect(() => installed.optimisticStore()).not.toThrow();
    expect(() => installed.libraryActions()).not.toThrow();
    expect(await screen.findByRole("button", { name: "Sign in with email" })).toBeTruthy();
    expect(bridge.namesCalled("local_db_list")).toEqual([]);
  });

  it("reads the registry once signed in, and shows itself to development tools on the dev channel", async () => {
    keyring.set("session_token", "stored");
    await start("dev");
    expect(await screen.findByRole("heading", { name: "Library" })).toBeTruthy();
    await waitFor(() => expect(bridge.namesCalled("local_db_list")).toHaveLength(1));
    expect(window.__zentrovaDev?.local).toEqual({ router: expect.anything(), store: expect.anything(), trash: expect.anything(), upload: expect.anything() });
  });

  it("installs the local source of versioned documents, so a local database's note syncs with the store", async () => {
    await start("production");
    const { syncSourceFor } = await import("../documents/sources");
    const database = "l0c" + "d".repeat(29);
    const cloud = new FakeCloud();
    await syncSourceFor({ cloud, family: "notes", database, id: "n1" }).latestVersion("n1");
    expect(bridge.namesCalled("local_query")).toContainEqual({ db: database, name: "note_latest_version", params: { id: "n1" } });
    expect(cloud.calls).toEqual([]);
  });
});
