import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import { FakeCloud } from "./cloud/fake";
import { installFakeBridge, testConfig, type FakeBridge } from "./test/fakeBridge";
import type { StartupHooks } from "./bootstrap";

const NOT_CONFIGURED =
  "Convex deployment not configured. Set ZENTROVA_DESKTOP_CONVEX_URL and ZENTROVA_DESKTOP_CONVEX_SITE_URL in apps/desktop/.env.local.";

// Each test gets fresh modules: start-up keeps page-lifetime state.
let unmount = () => {};
async function freshBootstrap() {
  vi.resetModules();
  const module = await import("./bootstrap");
  unmount = module.unmountApp;
  return module;
}

function recordingHooks(bridge: FakeBridge, cloud: FakeCloud): Partial<StartupHooks> {
  const step = (name: string) => () => void bridge.log.push(name);
  return {
    createSignInClient: step("sign-in client"),
    startDeepLinks: step("deep links"),
    installColumnar: step("columnar"),
    installLocalDataHooks: step("local data hooks"),
    installLibraryActions: step("library actions"),
    createCloudClient: () => {
      bridge.log.push("cloud client");
      return cloud;
    },
    installSuggestionProviders: step("suggestions"),
    describeDevice: step("device"),
    startHarnessAutoInstall: step("harness install"),
    subscribeSession: step("session"),
    loadPreferences: step("preferences"),
  };
}

describe("bootstrap", () => {
  let errors: ReturnType<typeof vi.spyOn>;
  let warnings: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    window.history.replaceState(null, "", "/");
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
    warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    act(() => unmount());
    delete window.__ZENTROVA_IPC__;
    delete window.__zentrovaDev;
    vi.restoreAllMocks();
  });

  it("runs its steps in order, opens on the library and shows the window last", async () => {
    const bridge = installFakeBridge({ get_config: () => testConfig(), store_kv_get: () => "true" });
    const cloud = new FakeCloud();
    const { bootstrap } = await freshBootstrap();
    await bootstrap(recordingHooks(bridge, cloud));

    const steps = bridge.log.filter((name) => !name.startsWith("plugin:"));
    expect(steps).toEqual([
      "vibrancy",
      "store_kv_get",
      "get_config",
      "sign-in client",
      "deep links",
      "columnar",
      "local data hooks",
      "library actions",
      "cloud client",
      "suggestions",
      "device",
      "harness install",
      "session",
      "preferences",
      "show_main_window",
    ]);
    expect(bridge.namesCalled("store_kv_get")).toEqual([{ key: "sidebarOpen" }]);
    expect(cloud.fetchToken).toBeNull();
    expect(await screen.findByRole("heading", { name: "Library" })).toBeTruthy();
    expect(window.location.pathname).toBe("/library");
    expect(screen.getByRole("button", { name: "Back" })).toBeTruthy();
    expect(window.__zentrovaDev).toBeUndefined();

    const { useShellUiStore } = await import("./stores");
    expect(useShellUiStore.getState().sidebarOpen).toBe(true);
  });

  it("shows the failure screen and still the window when the configuration is missing", async () => {
    const bridge = installFakeBridge({
      get_config: () => {
        throw NOT_CONFIGURED;
      },
    });
    const { bootstrap } = await freshBootstrap();
    await bootstrap({ createCloudClient: () => new FakeCloud() });

    expect(errors).toHaveBeenCalledWith("desktop bootstrap failed", NOT_CONFIGURED);
    expect(await screen.findByText("Zentrova failed to start")).toBeTruthy();
    expect(screen.getByText(NOT_CONFIGURED)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Minimize" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Back" })).toBeNull();
    expect(bridge.log.at(-1)).not.toBe("get_config");
    expect(bridge.namesCalled("show_main_window")).toHaveLength(1);
  });

  it("keeps side-bar failures to the console", async () => {
    const bridge = installFakeBridge({
      get_config: () => testConfig(),
      store_kv_get: () => {
        throw "kv unavailable";
      },
      store_kv_set: () => {
        throw "kv unavailable";
      },
    });
    const { bootstrap } = await freshBootstrap();
    await bootstrap({ createCloudClient: () => new FakeCloud() });
    expect(warnings).toHaveBeenCalledWith("sidebar state load failed", "kv unavailable");
    expect(await screen.findByRole("heading", { name: "Library" })).toBeTruthy();

    const { useShellUiStore } = await import("./stores");
    useShellUiStore.getState().toggleSidebar();
    await waitFor(() => expect(warnings).toHaveBeenCalledWith("sidebar state persist failed", "kv unavailable"));
    expect(bridge.namesCalled("store_kv_set")).toEqual([{ key: "sidebarOpen", value: "true" }]);
    expect(screen.queryByText("kv unavailable")).toBeNull();
  });

  it("survives a missing bridge", async () => {
    const { bootstrap } = await freshBootstrap();
    await expect(bootstrap()).resolves.toBeUndefined();
    expect(warnings).toHaveBeenCalled();
    expect(await screen.findByText("Zentrova failed to start")).toBeTruthy();
  });

  it("offers the development handle on the dev channel only", async () => {
    installFakeBridge({ get_config: () => testConfig({ channel: "dev" }) });
    const cloud = new FakeCloud();
    const { bootstrap } = await freshBootstrap();
    await bootstrap({ createCloudClient: () => cloud });
    expect(window.__zentrovaDev?.cloud).toBe(cloud);
    expect(window.__zentrovaDev?.platform.kind).toBe("desktop");
  });

  it("lets the agents' browser reach the development program's own pages, and those only", async () => {
    installFakeBridge({ get_config: () => ({ ...testConfig({ channel: "dev" }), browserReach: ["127.0.0.1:41234"] }) });
    const { bootstrap } = await freshBootstrap();
    await bootstrap({ createCloudClient: () => new FakeCloud() });
    const { addressFault } = await import("./agents/browser/addresses");
    expect(addressFault("http://127.0.0.1:41234/catalogue", "scheme")).toBeUndefined();
    expect(addressFault("http://127.0.0.1:41235/", "scheme")).toBe("only public http(s) addresses can be opened");
  });
});

describe("the window's first address", () => {
  afterEach(() => window.history.replaceState(null, "", "/"));

  it.each([
    ["/", "/library"],
    ["/?from=link#top", "/library?from=link#top"],
    ["/trash", "/trash"],
  ])("%s is opened as %s before the router starts", async (start, opened) => {
    window.history.replaceState(null, "", start);
    const { openOnLibrary } = await import("./routes");
    openOnLibrary();
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe(opened);
  });
});
