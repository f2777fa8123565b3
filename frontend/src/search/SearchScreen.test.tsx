import { Blob as NodeBlob } from "node:buffer";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { RouteObject } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { searchCorpus, type SearchCorpus } from "../../../tools/cloud-stub/search.mjs";
import { FakeCloud } from "../cloud/fake";
import { useSessionStatusStore } from "../session/status";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { SearchScreen, type SearchScreenProps } from "./SearchScreen";

type Row = Record<string, unknown>;

const LOCAL_DB = lid("s1");
const CLOUD_DB = "k57clouddbclouddbclouddbcloudd1";
const NEW_DB = "k57newdbnewdbnewdbnewdbnewdbne1";

let cloud: FakeCloud;
let store: FakeStore;
let corpus: SearchCorpus;
let stops: (() => void)[] = [];

// 1,200 patents about batteries, the first 300 of them granted.
const PATENTS = Array.from({ length: 1200 }, (_, i) => ({
  publication_number: `EP${1_000_000 + i}`,
  title: `Cell housing ${i}`,
  status: i < 300 ? "granted" : "pending",
  terms: { Claims: ["battery"], Status: [i < 300 ? "granted" : "pending"] },
}));

beforeEach(async () => {
  localStorage.clear();
  store = installFakeStore();
  store.databases = [databaseEntry(LOCAL_DB, { name: "Cells" })];
  store.mutations.set("records:insert", (args: Row) => ({ inserted: args.records, duplicates: [] }));
  cloud = new FakeCloud();
  corpus = searchCorpus();
  corpus.put("patent", PATENTS);
  for (const [name, handler] of Object.entries(corpus.handlers)) cloud.on(name, handler);
  cloud.on("databases:get", (args: Row) => (args.database === CLOUD_DB ? { _id: CLOUD_DB, name: "Cloud cells", metadata: { counts: { patent: 42 } } } : null));
  useSessionStatusStore.setState({ status: "signedIn" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// The screen alone, with every other address answered by a marker of where the import went.
function routes(props: SearchScreenProps = {}): RouteObject[] {
  return [
    { path: "/search", element: <SearchScreen {...props} /> },
    { path: "*", element: <p>Elsewhere</p> },
  ];
}

async function open(path: string, props: SearchScreenProps = {}) {
  const view = await renderViews(path, cloud, { routes: routes(props) });
  stops.push(view.stop);
  await screen.findByRole("heading", { name: "Search" });
  return view;
}

const filterRow = (n: number) => screen.getByRole("group", { name: `Filter ${n}` });

async function addFilter(field: string, value: string) {
  fireEvent.change(screen.getByRole("combobox", { name: "Add filter" }), { target: { value: field } });
  const n = screen.getAllByRole("group", { name: /^Filter \d+$/ }).length;
  fireEvent.change(within(filterRow(n)).getByLabelText("Value"), { target: { value } });
  return n;
}

const matches = (n: number) => within(filterRow(n)).getByRole("status", { name: "Matches" }).textContent;
const countCalls = () => cloud.calls.filter((c) => c.name === "filters:getCount").map((c) => (c.args.filters as Row[]).map((f) => f.value));

/** Claims "battery" then Status "granted": 1,200 and 300. */
async function twoFilters() {
  await addFilter("Claims", "battery");
  await addFilter("Status", "granted");
  await waitFor(() => expect([matches(1), matches(2)]).toEqual(["1,200", "300"]));
}

describe("filters and their counts", () => {
  it("counts each filter over the filters up to it; an edit recounts it and those after it, a move recounts all", async () => {
    await open("/search?object=patents");
    await twoFilters();
    // Each count was asked of the filters up to it, the second of both.
    expect(countCalls()).toEqual([[["battery"]], [["battery"], ["granted"]]]);

    cloud.calls.length = 0;
    fireEvent.change(within(filterRow(2)).getByLabelText("Value"), { target: { value: "pending" } });
    await waitFor(() => expect(matches(2)).toBe("900"));
    expect(matches(1)).toBe("1,200");
    expect(countCalls()).toEqual([[["battery"], ["pending"]]]);

    cloud.calls.length = 0;
    fireEvent.change(within(filterRow(1)).getByRole("combobox", { name: "Operator" }), { target: { value: "do not contain" } });
    await waitFor(() => expect([matches(1), matches(2)]).toEqual(["0", "0"]));
    expect(countCalls()).toEqual([[["battery"]], [["battery"], ["pending"]]]);

    cloud.calls.length = 0;
    fireEvent.click(within(filterRow(1)).getByRole("button", { name: "Move down" }));
    expect([matches(1), matches(2)]).toEqual(["…", "…"]);
    await waitFor(() => expect([matches(1), matches(2)]).toEqual(["900", "0"]));
    expect(countCalls()).toEqual([[["pending"]], [["pending"], ["battery"]]]);
  });

  it("leaves hidden and empty filters out of the counts and the import", async () => {
    await open("/search?object=patents");
    await twoFilters();
    fireEvent.click(within(filterRow(2)).getByRole("button", { name: "Hide" }));
    expect(matches(2)).toBe("");
    await addFilter("Number", " ");
    await waitFor(() => expect(screen.getByRole("button", { name: "Add patents (1200)" })).toBeTruthy());
    expect(filterRow(2).dataset.status).toBe("hidden");
  });

  it("switches between one value and several, converting the operator", async () => {
    await open("/search?object=patents");
    await addFilter("Status", "granted");
    const row = within(filterRow(1));
    fireEvent.click(row.getByRole("checkbox", { name: "Several values" }));
    expect((row.getByRole("combobox", { name: "Operator" }) as HTMLSelectElement).value).toBe("is any of");
    const add = row.getByRole("combobox", { name: "Add value" });
    fireEvent.change(add, { target: { value: "pending" } });
    fireEvent.keyDown(add, { key: "Enter" });
    await waitFor(() => expect(matches(1)).toBe("1,200"));
    fireEvent.click(row.getByRole("checkbox", { name: "Several values" }));
    expect((row.getByRole("combobox", { name: "Operator" }) as HTMLSelectElement).value).toBe("is");
    expect((row.getByRole("combobox", { name: "Value" }) as HTMLInputElement).value).toBe("granted");
  });

  it("suggests the values the corpus knows for the field", async () => {
    await open("/search?object=patents");
    await addFilter("Status", "gr");
    await waitFor(() => expect([...document.querySelectorAll("datalist option")].map((o) => (o as HTMLOptionElement).value)).toEqual(["granted"]));
    expect(cloud.calls.find((c) => c.name === "filters:suggest")?.args).toEqual({ object: "patent", field: "Status", text: "gr" });
  });

  it("refuses a fifth attachment on one filter", async () => {
    await open("/search?object=products");
    fireEvent.change(screen.getByRole("combobox", { name: "Add filter" }), { target: { value: "Features" } });
    const input = within(filterRow(1)).getByLabelText("Attach file", { selector: "input" });
    // jsdom's Blob can not be read back; Node's can.
    const files = Array.from({ length: 5 }, (_, i) => Object.assign(new NodeBlob([Buffer.alloc(10, i)], { type: "image/png" }), { name: `p${i}.png` }));
    Object.defineProperty(input, "files", { value: files, configurable: true });
    fireEvent.change(input);
    expect((await within(filterRow(1)).findByRole("alert")).textContent).toBe("A filter takes at most 4 attachments.");
    expect(document.querySelectorAll("[data-attachment=image]")).toHaveLength(4);
  });
});

describe("preview", () => {
  it("shows the kind's columns and picks rows for the import", async () => {
    await open("/search?object=patents");
    await twoFilters();
    const table = await screen.findByRole("table", { name: "Preview" });
    expect(within(table).getAllByRole("columnheader").map((h) => h.textContent).slice(1, 4)).toEqual(["Title", "Status", "Family"]);
    expect(within(table).getAllByRole("checkbox", { name: "Select row" })).toHaveLength(50);
    expect(screen.getByRole("button", { name: "Add patents (300)" })).toBeTruthy();

    fireEvent.click(within(table).getByRole("checkbox", { name: "Select all" }));
    expect(screen.getByRole("button", { name: "Add patents (0)" })).toHaveProperty("disabled", true);
    for (const box of within(table).getAllByRole("checkbox", { name: "Select row" }).slice(0, 3)) fireEvent.click(box);
    fireEvent.click(screen.getByRole("button", { name: "Add patents (3)" }));
    expect(within(screen.getByRole("dialog")).getByRole("button", { name: "Save 3 of 300 documents" })).toBeTruthy();
  });

  it("says when the preview failed", async () => {
    cloud.on("filters:getPreview", () => {
      throw new Error("search is down");
    });
    await open("/search?object=patents");
    await addFilter("Claims", "battery");
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to load results");
    // Once the search answers again, trying again shows the matches.
    cloud.on("filters:getPreview", corpus.handlers["filters:getPreview"]);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(within(await screen.findByRole("table", { name: "Preview" })).getAllByRole("checkbox", { name: "Select row" }).length).toBeGreaterThan(0);
  });
});

describe("import", () => {
  async function save(path: string, label = "Save 300 documents") {
    const view = await open(path);
    await twoFilters();
    fireEvent.click(screen.getByRole("button", { name: "Add patents (300)" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: label }));
    return view;
  }

  it("imports into a local database page by page from the cloud's previews, and opens the page it came from", async () => {
    const view = await save(`/search?object=patents&db=${LOCAL_DB}&from=p1`);
    await screen.findByText("Elsewhere");
    expect(view.location()).toBe(`/${LOCAL_DB}?p=p1`);
    expect(cloud.calls.filter((c) => c.name === "filters:getPreview").at(-1)?.args).toMatchObject({ offset: 0, limit: 2000 });
    const inserts = store.mutated().filter((m) => m.fnName === "records:insert");
    expect(inserts.map((m) => (m.args.records as string[]).length)).toEqual([300]);
    expect((inserts[0].args.records as string[]).slice(0, 2)).toEqual(["EP1000000", "EP1000001"]);
    expect(inserts[0].args.imported).toMatchObject({ count: 300, object: "patent" });
    // The import is one step of the database's history: one undo takes all of it back.
    expect(typeof inserts[0].step).toBe("string");
    expect(new Set(inserts.map((m) => m.step)).size).toBe(1);
  });

  it("sends the cloud the active filters, the count and the page, into a new database when none was given", async () => {
    const sent: Row[] = [];
    cloud.on("databases:insert", () => NEW_DB).on("records:importRecords", (args: Row) => void sent.push(args));
    const view = await save("/search?object=patents");
    await screen.findByText("Elsewhere");
    expect(cloud.calls.find((c) => c.name === "databases:insert")?.args).toEqual({ name: "" });
    expect(sent).toEqual([
      {
        database: NEW_DB,
        object: "patent",
        filters: [
          { combination: "And", field: "Claims", operator: "similar to", value: ["battery"] },
          { combination: "And", field: "Status", operator: "is", value: ["granted"] },
        ],
        limit: null,
        sorting: null,
        recordCount: 300,
        from: null,
        step: expect.any(String),
      },
    ]);
    expect(view.location()).toBe(`/${NEW_DB}?p=patents`);
  });

  it("says so when the new database could not be made", async () => {
    cloud.on("databases:insert", () => {
      throw new Error("quota");
    });
    await save("/search?object=patents");
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to create database");
    expect(cloud.calls.some((c) => c.name === "records:importRecords")).toBe(false);
  });

  it("shows plan limits as they are, a local database's own message, and otherwise a fixed text", async () => {
    const cases: [db: string, message: string, shown: string, openTrash: boolean][] = [
      [CLOUD_DB, "Uncaught Error: Storage limit reached (5 GB)", "Uncaught Error: Storage limit reached (5 GB)", true],
      [CLOUD_DB, "Product limit of 50 reached", "Product limit of 50 reached", false],
      [CLOUD_DB, "internal error 0x1f", "Failed to import to database", false],
      [LOCAL_DB, "database is locked", "database is locked", false],
    ];
    for (const [db, message, shown, openTrash] of cases) {
      cloud.on("records:importRecords", () => {
        throw new Error(message);
      });
      store.mutations.set("records:insert", () => {
        throw { kind: "io", message };
      });
      await save(`/search?object=patents&db=${db}`);
      const alert = await screen.findByRole("alert");
      expect(alert.textContent?.startsWith(shown), message).toBe(true);
      expect(within(alert).queryByRole("button", { name: "Open trash" }) !== null, message).toBe(openTrash);
      stops.pop()?.();
      cleanup();
    }
  });

  it("starts a product search for as many products as the database has patents, showing its progress", async () => {
    let finish = () => {};
    cloud.on("websets:start", () => new Promise<void>((resolve) => (finish = resolve)));
    const view = await open(`/search?object=products&db=${CLOUD_DB}`);
    expect(screen.getByText("Search for up to 10 products")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Add filter" }), { target: { value: "Features" } });
    fireEvent.change(within(filterRow(1)).getByRole("textbox", { name: "Value" }), { target: { value: "drone" } });
    fireEvent.click(await screen.findByRole("button", { name: "Add products (42)" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Search for up to 10 products" }));
    await screen.findByText("Scraping…");
    expect(screen.getByRole("progressbar")).toBeTruthy();
    expect(cloud.calls.find((c) => c.name === "websets:start")?.args).toEqual({
      database: CLOUD_DB,
      filters: [{ combination: "And", field: "Features", operator: "similar to", value: ["drone"] }],
      limit: 10,
      from: null,
    });
    act(() => finish());
    await screen.findByText("Elsewhere");
    expect(view.location()).toBe(`/${CLOUD_DB}?p=products`);
  });

  it("inside a caller's dialog reports where the records went instead of going there", async () => {
    let release = () => {};
    cloud.on("records:importRecords", () => new Promise<void>((resolve) => (release = resolve)));
    const imported = vi.fn();
    const view = await renderViews(`/search?object=patents&db=${CLOUD_DB}`, cloud, { routes: routes({ onImported: imported }) });
    stops.push(view.stop);
    await twoFilters();
    fireEvent.click(screen.getByRole("button", { name: "Add patents (300)" }));
    fireEvent.click(screen.getByRole("button", { name: "Save 300 documents" }));
    await screen.findByText("Importing…");
    act(() => release());
    await waitFor(() => expect(imported).toHaveBeenCalledWith({ database: CLOUD_DB, page: "patents" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(view.location()).toBe(`/search?object=patents&db=${CLOUD_DB}`);
  });

  it("signed out, asks for sign-in and comes back to the same search", async () => {
    useSessionStatusStore.setState({ status: "signedOut" });
    const path = `/search?object=patents&db=${CLOUD_DB}`;
    await open(path);
    await twoFilters();
    fireEvent.change(screen.getByRole("spinbutton", { name: "Limit" }), { target: { value: "250" } });
    fireEvent.click(screen.getByRole("button", { name: "Add patents (250)" }));
    const dialog = within(screen.getByRole("dialog"));
    expect(dialog.getByText("Sign in to add patents to a database.")).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: "Sign in" }));
    expect(cloud.calls.some((c) => c.name === "records:importRecords")).toBe(false);
    stops.pop()?.();
    cleanup();

    // Signed in, the window opens at the same address with the search as it was, once.
    useSessionStatusStore.setState({ status: "signedIn" });
    await open(path);
    expect(screen.getAllByRole("group", { name: /^Filter \d+$/ })).toHaveLength(2);
    expect((screen.getByRole("spinbutton", { name: "Limit" }) as HTMLInputElement).value).toBe("250");
    await waitFor(() => expect(screen.getByRole("button", { name: "Add patents (250)" })).toHaveProperty("disabled", false));
    stops.pop()?.();
    cleanup();
    await open(path);
    expect(screen.queryAllByRole("group", { name: /^Filter \d+$/ })).toHaveLength(0);
  });
});
