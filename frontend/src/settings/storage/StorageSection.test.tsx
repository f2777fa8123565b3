import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../../cloud/fake";
import { renderInSettingsHost } from "../../test/settingsHost";
import { defaultAiSetup, useAiSetupStore } from "../aiSetup";
import { defaultPolicies, usePoliciesStore, type Policies } from "../policies";
import { usePreferencesStore } from "../preferences";
import type { LocalDatabaseOperations } from "../SettingsHost";
import { useConversionStore } from "./progress";
import { StorageSection } from "./StorageSection";

const USER = "user_fake_1";
const own = (id: string) => ({ _id: id, name: id, metadata: {}, access: [{ user: USER, permission: "full-access" }] });
const shared = (id: string) => ({ ...own(id), access: [{ user: USER, permission: "full-access" }, { user: "someone", permission: "read" }] });

let cloud: FakeCloud;
let open: ReturnType<typeof vi.fn>;

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function setUp({ local, policies = {}, databases = [] as unknown[], apps = {} as Record<string, number> }: { local: boolean; policies?: Partial<Policies>; databases?: unknown[]; apps?: Record<string, number> }) {
  usePoliciesStore.setState({ policies: { ...defaultPolicies(), ...policies }, source: "backend" });
  usePreferencesStore.setState({ storageChoice: local });
  cloud = new FakeCloud()
    .on("databases:getMany", databases)
    .on("apps:getManyByDatabases", ({ databases: [id] }: { databases: string[] }) => Array.from({ length: apps[id] ?? 0 }, (_, i) => ({ _id: `app${i}` })));
}

function show(ops: Partial<LocalDatabaseOperations>) {
  open = vi.fn();
  const local: LocalDatabaseOperations = {
    list: async () => [],
    syncToCloud: async () => ({ skipped: 0, finalized: true }),
    convertToLocal: async (id) => ({ id: `l_${id}`, path: "/x", skipped: 0, finalize: () => cloud.mutation("databases:purge", { databases: [id] }) }),
    exportBundle: async () => new Uint8Array(),
    ...ops,
  };
  renderInSettingsHost(<StorageSection newItem={false} open={open} />, { cloud, local });
}

beforeEach(() => {
  useConversionStore.setState({ uploaded: [], converted: [], syncing: false, converting: false, percent: 0 });
  useAiSetupStore.setState({ loaded: true, setup: defaultAiSetup() });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const purged = () => cloud.calls.filter((c) => c.name === "databases:purge").map((c) => (c.args.databases as string[])[0]);

describe("storage section", () => {
  it("downloads the cloud databases and keeps the copies others or apps still need", async () => {
    setUp({ local: true, databases: [own("c1"), shared("c2"), own("c3")], apps: { c3: 1 } });
    const first = deferred<void>();
    show({
      convertToLocal: async (id, progress) => {
        if (id === "c2") {
          progress(0.5);
          await first.promise;
        }
        return { id: `l_${id}`, path: "/x", skipped: 0, finalize: async () => void (await cloud.mutation("databases:purge", { databases: [id] })) };
      },
    });
    await userEvent.click(await screen.findByRole("button", { name: "Download" }));
    expect(screen.getByText("3 databases are stored in cloud")).toBeTruthy();
    expect(await screen.findByRole("button", { name: "Downloading... (50%)" })).toBeTruthy();
    // Halfway through the second of three: one is through, and the bar says how far the run is.
    expect(screen.getByText("1 of 3 databases downloaded")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Downloading to this device" }).getAttribute("aria-valuenow")).toBe("50");
    first.resolve();

    expect(await screen.findByText("1 cloud copy shared with other people")).toBeTruthy();
    expect(screen.getByText("1 cloud copy kept for apps")).toBeTruthy();
    expect(screen.getByText("The cloud copy is kept because it has 1 app, which runs only in the Zentrova cloud.")).toBeTruthy();
    expect(purged()).toEqual(["c1"]);
    expect(screen.queryByRole("button", { name: "Download" })).toBeNull();
    expect(screen.getAllByRole("button", { name: "Delete from cloud" })).toHaveLength(2);
    expect(useConversionStore.getState().converted).toEqual(["c1", "c2", "c3"]);
  });

  it("syncs local databases and offers none twice when a local copy stays", async () => {
    setUp({ local: false });
    const done = deferred<{ skipped: number; finalized: boolean }>();
    show({
      list: async () => [{ id: "ldb1" }],
      syncToCloud: (_id, progress) => {
        progress(0.1);
        return done.promise;
      },
    });
    expect(await screen.findByText("1 database only on this device")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Sync to cloud" }));
    expect(await screen.findByRole("button", { name: "Syncing... (10%)" })).toBeTruthy();
    done.resolve({ skipped: 3, finalized: false });
    expect(await screen.findByText("Synced to cloud, but 3 values could not be carried over.")).toBeTruthy();
    expect(screen.getByText("Synced to cloud, but 1 local copy could not be removed from this device.")).toBeTruthy();
    expect(screen.queryByText("1 database only on this device")).toBeNull();
  });

  it.each([
    { name: "a fixed policy", policies: { localStorageMode: "enforced" as const }, hosted: ["claude-by-zentrova"], shows: "Set by your organization", disabled: true },
    { name: "no provider", policies: {}, hosted: [], shows: "No model provider available", disabled: false, button: "Connect provider", opens: "models" },
    { name: "providers forbidden", policies: { customProviders: "forbidden" as const }, hosted: [], shows: "Agents cannot run on this device", disabled: false, button: "Open policies", opens: "policies" },
  ])("shows the choice and warnings under $name", async ({ policies, hosted, shows, disabled, button, opens }) => {
    setUp({ local: true, policies });
    useAiSetupStore.setState({ loaded: true, setup: { ...defaultAiSetup(), hostedEnabled: hosted } });
    show({});
    expect(await screen.findByText(shows)).toBeTruthy();
    expect((screen.getByRole("radio", { name: "Local" }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole("radio", { name: "Cloud" }) as HTMLInputElement).disabled).toBe(disabled);
    if (button) {
      await userEvent.click(screen.getByRole("button", { name: button }));
      expect(open).toHaveBeenCalledWith(opens);
    }
  });

  it("stores the user's choice", async () => {
    setUp({ local: true });
    show({});
    await userEvent.click(await screen.findByRole("radio", { name: "Cloud" }));
    await waitFor(() => expect(usePreferencesStore.getState().storageChoice).toBe(false));
  });
});
