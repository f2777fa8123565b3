import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startFakeMcp, type FakeMcp } from "../../../../tools/fake-mcp/server.mjs";
import { FakeCloud } from "../../cloud/fake";
import { setActivePlatform } from "../../platform/context";
import type { Platform } from "../../platform/types";
import { defaultPolicies, usePoliciesStore } from "../../settings/policies";
import { usePreferencesStore } from "../../settings/preferences";
import { installFakeBridge } from "../../test/fakeBridge";
import { answerShellHttp } from "../../test/fakeShellHttp";
import { memoryStore } from "../../test/memoryStore";
import { renderInSettingsHost } from "../../test/settingsHost";
import { ConnectorsSection } from "./ConnectorsSection";
import { connectorsFor } from "./install";

let fake: FakeMcp;
let keyring: Map<string, string>;
beforeAll(async () => {
  fake = await startFakeMcp();
});
afterAll(() => fake.close());
beforeEach(() => {
  const bridge = installFakeBridge();
  answerShellHttp(bridge);
  keyring = new Map();
  bridge.answers.connector_secret_get = (a) => keyring.get((a as { connector: string }).connector) ?? null;
  bridge.answers.connector_secret_set = (a) => void keyring.set((a as { connector: string }).connector, (a as { value: string }).value);
  bridge.answers.connector_secret_delete = (a) => void keyring.delete((a as { connector: string }).connector);
  usePoliciesStore.setState({ policies: { ...defaultPolicies(), customConnectors: "enabled" } });
  usePreferencesStore.setState({ syncChoices: { connectors: { read: false, write: false } } });
});

it("adds a custom-headers connector, lists its tools, masks the value and deletes it with its credentials", async () => {
  const user = userEvent.setup();
  const { kv } = renderInSettingsHost(<ConnectorsSection />);
  expect(screen.getByText("Connect MCP servers whose tools your agents can use.")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: "Add MCP server" }));
  await user.click(screen.getByRole("button", { name: "Save" }));
  expect(screen.getByText("Include at least one letter (a to z) or digit.")).toBeTruthy();

  await user.type(screen.getByLabelText("Name"), "My Fake!");
  await user.type(screen.getByLabelText("Server URL"), `${fake.url}/json`);
  await user.selectOptions(screen.getByLabelText("Authorization"), "headers");
  await user.click(screen.getByRole("button", { name: "Add header" }));
  await user.type(screen.getByLabelText("Header name"), "X-Token");
  await user.click(screen.getByRole("button", { name: "Save" }));
  expect(screen.getByText("Enter a value for X-Token.")).toBeTruthy();
  await user.type(screen.getByLabelText("Header value"), "abcd-sekret");
  await user.click(screen.getByRole("button", { name: "Save" }));

  expect(await screen.findByText("2 tools available.")).toBeTruthy();
  const row = screen.getByRole("listitem", { name: "My Fake!" });
  expect(within(row).getByText("On this device")).toBeTruthy();
  expect(within(row).getByText("X-Token: abcd****")).toBeTruthy();
  expect(await kv.get("connectors")).not.toMatch(/sekret/);
  expect([...keyring.values()].join()).toMatch(/abcd-sekret/);
  expect(JSON.parse((await kv.get("connectors"))!).connectors[0].slug).toBe("my-fake");

  await user.click(within(row).getByRole("button", { name: "Delete" }));
  expect(screen.getByText('"My Fake!" and its stored credentials will be permanently deleted.')).toBeTruthy();
  await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
  await waitFor(() => expect(screen.queryByRole("listitem")).toBeNull());
  expect(keyring.size).toBe(0);
});

it("shows a failed listing as the connector's error and hides adding when custom connectors are forbidden", async () => {
  const user = userEvent.setup();
  renderInSettingsHost(<ConnectorsSection />);
  await user.click(screen.getByRole("button", { name: "Add MCP server" }));
  await user.type(screen.getByLabelText("Name"), "Broken");
  await user.type(screen.getByLabelText("Server URL"), `${fake.url}/500`);
  await user.click(screen.getByRole("button", { name: "Save" }));
  expect(await screen.findByRole("status")).toHaveProperty("textContent", "The MCP server answered HTTP 500.");
  expect(within(screen.getByRole("listitem", { name: "Broken" })).getByTitle("The MCP server answered HTTP 500.").textContent).toBe("Error");

  usePoliciesStore.setState({ policies: { ...defaultPolicies(), customConnectors: "forbidden" } });
  expect(await screen.findByText("Your organization does not allow custom connectors.")).toBeTruthy();
  expect(screen.getByText("Disabled by your organization")).toBeTruthy();
});

it("adds an OAuth connector and sends the user to the browser to authorize it", async () => {
  const user = userEvent.setup();
  const opened: string[] = [];
  setActivePlatform({ config: { webAppOrigin: "https://app.example", deepLinkScheme: "zentrova" }, openExternal: async (u: string) => void opened.push(u) } as unknown as Platform);
  const cloud = new FakeCloud().on("connectors:discover", { authorization_endpoint: "https://auth.example/authorize", token_endpoint: "https://auth.example/token" });
  try {
    renderInSettingsHost(<ConnectorsSection />, { cloud });
    await user.click(screen.getByRole("button", { name: "Add MCP server" }));
    await user.type(screen.getByLabelText("Name"), "Docs");
    await user.type(screen.getByLabelText("Server URL"), "docs.example/mcp");
    await user.selectOptions(screen.getByLabelText("Authorization"), "oauth");
    expect(screen.getByText("https://app.example/connectors/callback")).toBeTruthy();
    await user.type(screen.getByLabelText("Client ID"), "manual-client");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Continue in the browser to authorize the connector.")).toBeTruthy();
    const address = new URL(opened[0]);
    expect(address.origin + address.pathname).toBe("https://auth.example/authorize");
    expect(address.searchParams.get("client_id")).toBe("manual-client");
    expect(address.searchParams.get("redirect_uri")).toBe("https://app.example/connectors/callback");
    const row = screen.getByRole("listitem", { name: "Docs" });
    expect(within(row).getByText("Not connected")).toBeTruthy();
    expect(within(row).getByRole("button", { name: "Connect" })).toBeTruthy();
  } finally {
    setActivePlatform(null);
  }
});

it("offers presets not yet used: one without credentials is added and refreshed, a header preset asks for its value", async () => {
  const user = userEvent.setup();
  const presets = [
    { id: "plain", name: "Plain", url: `${fake.url}/json`, description: "No sign-in.", auth: "none" as const },
    { id: "keyed", name: "Keyed", url: `${fake.url}/sse`, description: "A key.", auth: { header: "X-Api-Key" } },
  ];
  const { kv } = renderInSettingsHost(<ConnectorsSection />, { connectorPresets: async () => presets });
  await user.click(await screen.findByRole("button", { name: "Add Plain" }));
  expect(await screen.findByText("2 tools available.")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Add Plain" })).toBeNull();
  expect(within(screen.getByRole("listitem", { name: "Plain" })).queryByRole("button", { name: "Delete" })).toBeNull();

  await user.click(screen.getByRole("button", { name: "Add Keyed" }));
  await user.type(screen.getByLabelText("X-Api-Key"), "key-sekret");
  await user.click(screen.getByRole("button", { name: "Save" }));
  await waitFor(() => expect(screen.getByRole("listitem", { name: "Keyed" })).toBeTruthy());
  expect(fake.requests.at(-1)?.headers["x-api-key"]).toBe("key-sekret");
  expect(await kv.get("connectors")).not.toMatch(/key-sekret/);
  expect(JSON.parse((await kv.get("connectors"))!).connectors.map((c: { slug: string; preset: string }) => [c.slug, c.preset])).toEqual([
    ["plain", "plain"],
    ["keyed", "keyed"],
  ]);
});

describe("cloud connectors in the section", () => {
  const sync = (read: boolean, write: boolean) => usePreferencesStore.setState({ syncChoices: { connectors: { read, write } } });
  const hub = { name: "Shared Hub", slug: "hub", url: "https://hub.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Key", value: "cloud-sekret" }] } };
  const calls = (cloud: FakeCloud, name: string) => cloud.calls.filter((c) => c.name === name).map((c) => c.args);

  it("lists the cloud's connectors beside the device ones and adds, checks, refreshes, edits, connects and deletes them in the cloud", async () => {
    sync(true, true);
    const user = userEvent.setup();
    const opened: string[] = [];
    setActivePlatform({ config: { webAppOrigin: "https://app.example", deepLinkScheme: "zentrova" }, openExternal: async (u: string) => void opened.push(u) } as unknown as Platform);
    const cloud = new FakeCloud();
    const kv = memoryStore();
    const hubId = cloud.connectors.put(hub);
    cloud.connectors.put({ name: "Shadowed", slug: "mine", url: "https://shadow.example/mcp", auth: { kind: "none" } });
    const docsId = cloud.connectors.put({ name: "Cloud Docs", slug: "docs", url: "https://docs.example/mcp", auth: { kind: "oauth" } });
    await connectorsFor(kv, cloud).store.add({ name: "Mine", slug: "mine", url: `${fake.url}/json`, auth: { kind: "none" } });
    try {
      renderInSettingsHost(<ConnectorsSection />, { cloud, kv });
      const row = await screen.findByRole("listitem", { name: "Shared Hub" });
      expect(within(row).queryByText("On this device")).toBeNull();
      expect(within(row).getByText("X-Key: clou****")).toBeTruthy();
      expect(screen.queryByRole("listitem", { name: "Shadowed" })).toBeNull();
      expect(within(screen.getByRole("listitem", { name: "Mine" })).getByText("On this device")).toBeTruthy();

      // A new connector goes to the cloud, which cannot reach plain http or carry long header values.
      await user.click(screen.getByRole("button", { name: "Add MCP server" }));
      await user.type(screen.getByLabelText("Name"), "Team Hub");
      await user.type(screen.getByLabelText("Server URL"), "http://team.example/mcp");
      await user.selectOptions(screen.getByLabelText("Authorization"), "headers");
      await user.click(screen.getByRole("button", { name: "Add header" }));
      await user.type(screen.getByLabelText("Header name"), "X-Team");
      fireEvent.change(screen.getByLabelText("Header value"), { target: { value: "v".repeat(2049) } });
      await user.click(screen.getByRole("button", { name: "Save" }));
      expect(screen.getByText("Only https URLs can be reached from the cloud.")).toBeTruthy();
      expect(screen.getByText("Header values are limited to 2048 characters.")).toBeTruthy();
      fireEvent.change(screen.getByLabelText("Server URL"), { target: { value: "https://team.example/mcp" } });
      fireEvent.change(screen.getByLabelText("Header value"), { target: { value: "team-sekret" } });
      cloud.on("connectors:refresh", { kind: "ok", count: 2 });
      await user.click(screen.getByRole("button", { name: "Save" }));
      expect(await screen.findByText("2 tools available.")).toBeTruthy();
      expect(calls(cloud, "connectors:insert")).toEqual([
        { name: "Team Hub", slug: "team-hub", url: "https://team.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Team", value: "team-sekret" }] } },
      ]);
      expect(await kv.get("connectors")).not.toMatch(/team/i);
      expect(await screen.findByRole("listitem", { name: "Team Hub" })).toBeTruthy();

      // The editor replaced the list, so its rows are new ones.
      const shared = () => screen.getByRole("listitem", { name: "Shared Hub" });
      cloud.on("connectors:refresh", null);
      await user.click(within(shared()).getByRole("button", { name: "Refresh tools" }));
      expect(await screen.findByText("The refresh failed.")).toBeTruthy();

      await user.click(within(shared()).getByRole("button", { name: "Edit" }));
      expect(screen.getByText("Stored credentials are kept unless you change something here.")).toBeTruthy();
      await user.clear(screen.getByLabelText("Name"));
      await user.type(screen.getByLabelText("Name"), "Hub of the team");
      await user.click(screen.getByRole("button", { name: "Save" }));
      const renamed = await screen.findByRole("listitem", { name: "Hub of the team" });
      expect(calls(cloud, "connectors:update")).toEqual([{ connector: hubId, name: "Hub of the team", url: "https://hub.example/mcp", enabled: true }]);

      const docs = screen.getByRole("listitem", { name: "Cloud Docs" });
      expect(within(docs).getByText("Not connected")).toBeTruthy();
      await user.click(within(docs).getByRole("button", { name: "Connect" }));
      expect(await screen.findByText("Continue in the browser to authorize the connector.")).toBeTruthy();
      expect(opened).toEqual([`https://auth.example/authorize?connector=${docsId}`]);

      await user.click(within(renamed).getByRole("button", { name: "Delete" }));
      await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
      await waitFor(() => expect(screen.queryByRole("listitem", { name: "Hub of the team" })).toBeNull());
      expect(calls(cloud, "connectors:remove")).toEqual([{ connector: hubId }]);
    } finally {
      setActivePlatform(null);
    }
  });

  it("offers a read-only cloud connector only for copying, and the copy brings its credentials into the keyring", async () => {
    sync(true, false);
    const user = userEvent.setup();
    const cloud = new FakeCloud();
    cloud.connectors.put({ ...hub, url: `${fake.url}/json`, tools: [] });
    const { kv } = renderInSettingsHost(<ConnectorsSection />, { cloud });
    const row = await screen.findByRole("listitem", { name: "Shared Hub" });
    expect(within(row).getByRole("switch")).toHaveProperty("disabled", true);
    expect(within(row).getAllByRole("button").map((b) => b.textContent)).toEqual(["Copy to this device"]);

    await user.click(within(row).getByRole("button", { name: "Copy to this device" }));
    expect(await screen.findByText("Shared Hub copied to this device.")).toBeTruthy();
    const copied = await screen.findByRole("listitem", { name: "Shared Hub" });
    await waitFor(() => expect(within(copied).getByText("On this device")).toBeTruthy());
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect([...keyring.values()].join()).toMatch(/cloud-sekret/);
    expect(await kv.get("connectors")).not.toMatch(/cloud-sekret/);
  });

  it("copies the cloud's connectors here while reading them is off, and moves the device ones up while writing is allowed", async () => {
    sync(false, false);
    const user = userEvent.setup();
    const cloud = new FakeCloud();
    cloud.connectors.put(hub);
    cloud.connectors.put({ name: "Other", slug: "other", url: "https://other.example/mcp", auth: { kind: "none" } });
    const kv = memoryStore();
    renderInSettingsHost(<ConnectorsSection />, { cloud, kv });
    expect(await screen.findByText("2 connectors are stored in the cloud")).toBeTruthy();
    expect(screen.queryByRole("listitem")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Copy to this device" }));
    expect(await screen.findByText("2 connectors copied.")).toBeTruthy();
    expect((await connectorsFor(kv, cloud).store.list()).map((c) => c.slug)).toEqual(["hub", "other"]);

    await connectorsFor(kv, cloud).store.add({ name: "Local only", slug: "local-only", url: "https://local.example/mcp", auth: { kind: "headers", headers: [{ name: "X-Own", value: "own-sekret" }] } });
    sync(true, true);
    expect(await screen.findByText("1 connector only on this device")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Move to cloud" }));
    expect(await screen.findByText("1 connector moved. 2 skipped, because a connector with that identifier is already in the cloud.")).toBeTruthy();
    expect(cloud.connectors.records().find((c) => c.slug === "local-only")?.auth).toEqual({ kind: "headers", headers: [{ name: "X-Own", value: "own-sekret" }] });
    expect((await connectorsFor(kv, cloud).store.list()).map((c) => c.slug)).toEqual(["hub", "other"]);
  });
});
