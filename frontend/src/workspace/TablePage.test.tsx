import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { zlibSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { ColumnStore, installColumnStore } from "../columnar";
import type { ColumnAnswer, ColumnRequest } from "../columnar/types";
import { installFakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { invoke } from "../bridge";
import { HANG_MS } from "../test/hang";
import { useRecordFetchStore } from "../local/rebuild";
import { REBUILD_SHOWN_AFTER_MS } from "./rebuildProgress";

const DB = "k".repeat(32);
const z = (text: string): ColumnAnswer => ({ kind: "bytes", bytes: zlibSync(new TextEncoder().encode(text)) });
const FILES: Record<string, string> = {
  index: "EP1000001A1\nEP1000002A1\nEP1000003A1\n",
  title: '"Drill chuck"\n"Anvil"\n"Hammer"\n',
  status: '"Granted"\n"Pending"\n"Expired"\n',
  applicants: '["Acme"]\n["Bolt"]\n["Acme","Bolt"]\n',
};
const STAGE = { _id: "a_stage", name: "Stage", type: "select", object: "patent", config: { options: [{ id: "open", label: "Open", color: "Green" }] } };

let cloud: FakeCloud;
let store: ReturnType<typeof installFakeStore>;
beforeEach(() => {
  store = installFakeStore();
  const fetcher = { concurrency: 4, needsUrl: false, getColumnBytes: async (r: ColumnRequest) => z(FILES[r.attribute] ?? "") };
  installColumnStore(new ColumnStore(fetcher, { load: async () => [], save: () => {} }));
  cloud = new FakeCloud()
    .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
    .on("exports:getManifest", { exportVersion: 1, entries: Object.keys(FILES).map((attribute) => ({ attribute, key: `v1/${attribute}` })) })
    .on("exports:getRemovals", { removed: [] })
    .on("attributes:getManyByDatabaseAndObject", [STAGE])
    .on("values:getManyByAttribute", [{ record: "EP1000002A1", attribute: "a_stage", value: "open" }]);
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  installColumnStore(null);
  vi.restoreAllMocks();
});

const tablePage = (settings: Record<string, unknown>) => [{ _id: "p1", name: "Patents", type: "table", object: "patent", settings }];
const rowTexts = () => screen.queryAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));

describe("a table page", () => {
  it("shows corpus cells from the column store, custom cells from the values and chart cells by severity, sorted by the settings", async () => {
    cloud.on("mappings:getManyByTarget", ({ target }: { target: string }) =>
      target === "W4382300818" ? [{ patent: "EP1000001A1", target, claims: [{ _id: "v1", claim: 1, value: { claim: 1, matched: 1, total: 2, score: 0.5 } }] }] : [],
    );
    cloud.on("pages:getManyByDatabase", tablePage({ columns: [{ id: "publication_number" }, { id: "title" }, { id: "status" }, { id: "applicants" }, { id: "a_stage" }, { id: "W4382300818" }], sorting: { attribute: "title", desc: false } }));
    await renderViews(`/team-${DB}?p=p1`, cloud);
    await waitFor(() =>
      expect(rowTexts()).toEqual([
        ["EP1000002A1", "Anvil", "Pending", "Bolt", "Open", "Claim chart", "Delete"],
        ["EP1000001A1", "Drill chuck", "Granted", "Acme", "", "Low (0-60%)", "Delete"],
        ["EP1000003A1", "Hammer", "Expired", "AcmeBolt", "", "Claim chart", "Delete"],
      ]),
    );
    const first = within(screen.getAllByRole("row")[1]);
    // Status colours by default, applicants only when chosen: the colour tints the chip, whose text keeps
    // the theme's own for contrast; the select takes its option's colour.
    expect((first.getByText("Pending") as HTMLElement).style.borderColor).not.toBe("");
    expect((first.getByText("Pending") as HTMLElement).style.color).toBe("");
    expect((first.getByText("Bolt") as HTMLElement).style.borderColor).toBe("");
    expect((first.getByText("Open") as HTMLElement).style.borderColor).toContain("76, 175, 80");
    expect(first.getByRole("link", { name: "Claim chart" }).getAttribute("href")).toBe(`/${DB}?p=mapping:EP1000002A1:W4382300818`);
  });

  it("shows a rebuild of its own database's columns that takes a while, and only that one", async () => {
    cloud.on("pages:getManyByDatabase", tablePage({ columns: [{ id: "publication_number" }, { id: "title" }] }));
    const answers: (() => void)[] = [];
    store.bridge.answers.local_export_rebuild = () => new Promise<unknown>((resolve) => answers.push(() => resolve({ pending: 0 })));
    await renderViews(`/team-${DB}?p=p1`, cloud);
    await waitFor(() => expect(rowTexts()).toHaveLength(3));
    const other = invoke("local_export_rebuild", { db: "o".repeat(32), patentDocumentsBaseUrl: "http://docs" });
    const own = invoke("local_export_rebuild", { db: DB, patentDocumentsBaseUrl: "http://docs" });
    const bar = await screen.findByRole("progressbar", { name: "Updating the patent index…" }, { timeout: REBUILD_SHOWN_AFTER_MS + HANG_MS });
    expect(bar.getAttribute("aria-valuenow")).toBeNull();
    // The back end's counts of the documents it fetches, then its writing of the columns, on the same bar.
    const fetches = useRecordFetchStore.getState();
    fetches.set(DB, "patent", { done: 3, total: 7, step: "documents" });
    expect(await screen.findByText("3 / 7")).toBeTruthy();
    expect(bar.getAttribute("aria-valuenow")).toBe("3");
    fetches.set(DB, "patent", { done: 7, total: 7, step: "columns" });
    expect(await screen.findByText("Rebuilding the table's columns from 7 patents")).toBeTruthy();
    expect(screen.queryByText("7 / 7")).toBeNull();
    expect(bar.getAttribute("aria-valuenow")).toBeNull();
    fetches.set(DB, "patent", null);
    answers[1]();
    await own;
    await waitFor(() => expect(screen.queryByRole("progressbar")).toBeNull());
    answers[0]();
    await other;
  });

  it("counts the papers whose columns a rebuild fetches, then shows the back end's rebuild on the same bar", async () => {
    cloud.on("pages:getManyByDatabase", [{ _id: "p1", name: "Papers", type: "table", object: "paper", settings: {} }]);
    let answer!: () => void;
    store.bridge.answers.local_records_rebuild = () => new Promise<unknown>((resolve) => (answer = () => resolve(true)));
    await renderViews(`/team-${DB}?p=p1`, cloud);
    const fetches = useRecordFetchStore.getState();
    fetches.set(DB, "standard", { done: 5, total: 10 });
    fetches.set(DB, "paper", { done: 100, total: 1_250 });
    const bar = await screen.findByRole("progressbar", { name: "Updating the paper index…" }, { timeout: REBUILD_SHOWN_AFTER_MS + HANG_MS });
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuemax")]).toEqual(["100", "1250"]);
    expect(screen.getByText("100 / 1,250")).toBeTruthy();
    const rebuilt = invoke("local_records_rebuild", { db: DB, kind: "paper" });
    fetches.set(DB, "paper", null);
    // The same bar, at once and without its counts, while the command runs.
    await waitFor(() => expect(bar.getAttribute("aria-valuenow")).toBeNull());
    expect(bar.isConnected).toBe(true);
    expect(screen.queryByText("100 / 1,250")).toBeNull();
    answer();
    await rebuilt;
    await waitFor(() => expect(screen.queryByRole("progressbar")).toBeNull());
    fetches.set(DB, "standard", null);
  });

  it("shows a column over its record limit as withheld, saying why, while the other columns load", async () => {
    const ids = Array.from({ length: 1_001 }, (_, i) => `EP${String(2_000_000 + i)}A1`);
    FILES.index = `${ids.join("\n")}\n`;
    FILES.title = `${ids.map((id) => JSON.stringify(`Title of ${id}`)).join("\n")}\n`;
    FILES.claims = `${ids.map(() => '["1. A chuck."]').join("\n")}\n`;
    try {
      cloud.on("exports:getManifest", { exportVersion: 1, entries: ["index", "title", "claims"].map((attribute) => ({ attribute, key: `v1/${attribute}` })) });
      cloud.on("pages:getManyByDatabase", tablePage({ columns: [{ id: "publication_number" }, { id: "title" }, { id: "claims" }] }));
      await renderViews(`/team-${DB}?p=p1`, cloud);
      expect((await screen.findByRole("note")).textContent).toBe("Claims is withheld: it loads for at most 1,000 patents, and this table has 1,001.");
      // The Stage attribute shows as a column of its own, and every row has its Delete.
      await waitFor(() => expect(rowTexts()[0]).toEqual([ids[0], `Title of ${ids[0]}`, "Withheld", "", "Delete"]));
      expect(within(screen.getAllByRole("row")[0]!).getAllByText("Withheld")).toHaveLength(1);
    } finally {
      FILES.index = "EP1000001A1\nEP1000002A1\nEP1000003A1\n";
      FILES.title = '"Drill chuck"\n"Anvil"\n"Hammer"\n';
      delete FILES.claims;
    }
  });

  it("adds records through the search screen, coming back to the page", async () => {
    cloud.on("pages:getManyByDatabase", tablePage({}));
    const { location } = await renderViews(`/team-${DB}?p=p1`, cloud);
    fireEvent.click(await screen.findByRole("button", { name: "Add patents" }));
    expect(location()).toBe(`/search?db=${DB}&object=patents&from=p1`);
  });

  it("shows a sort at once, writes it to the page, and writes unsaved settings before an undo", async () => {
    cloud
      .on("pages:getManyByDatabase", tablePage({ columns: [{ id: "publication_number" }, { id: "title" }] }))
      .on("operations:getStack", { undo: { step: "s1", label: "Rename page Patents", stackedAt: Date.now(), agent: null }, redo: null })
      .on("operations:undo", { status: "applied" });
    const { notifier } = await renderViews(`/team-${DB}?p=p1`, cloud);
    await waitFor(() => expect(rowTexts().map((r) => r[1])).toEqual(["Drill chuck", "Anvil", "Hammer"]));
    fireEvent.click(screen.getByRole("button", { name: "Title" }));
    fireEvent.click(screen.getByRole("button", { name: "Title ↑" }));
    expect(rowTexts().map((r) => r[1])).toEqual(["Hammer", "Drill chuck", "Anvil"]);
    expect(cloud.calls.some((c) => c.name === "pages:update")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: /^Undo Rename page Patents/ }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Undone"]));
    const names = cloud.calls.filter((c) => c.kind === "mutation").map((c) => c.name);
    expect(names.filter((n) => n === "pages:update" || n === "operations:undo")).toEqual(["pages:update", "operations:undo"]);
    expect(cloud.calls.find((c) => c.name === "pages:update")?.args).toEqual({ database: DB, page: "p1", settings: { columns: [{ id: "publication_number" }, { id: "title" }], sorting: { attribute: "title", desc: true } } });
  });

  it("edits a select cell in place, adding the option it names", async () => {
    cloud.on("pages:getManyByDatabase", tablePage({ columns: [{ id: "publication_number" }, { id: "a_stage" }] }));
    await renderViews(`/team-${DB}?p=p1`, cloud);
    const cells = await screen.findAllByTitle("Edit Stage");
    fireEvent.click(cells[0]);
    const input = screen.getByRole("textbox", { name: "Stage" });
    fireEvent.change(input, { target: { value: "Review" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "values:update")).toBe(true));
    const update = cloud.calls.find((c) => c.name === "attributes:update")!.args as { config: { options: { id: string; label: string }[] } };
    expect(update.config.options.map((o) => [o.id, o.label])).toEqual([["open", "Open"], ["review", "Review"]]);
    expect(cloud.calls.find((c) => c.name === "values:update")?.args).toMatchObject({ database: DB, record: "EP1000001A1", attribute: "a_stage", value: "review" });
  });

  it("opens a record's page from its row and removes a patent as an undoable step", async () => {
    cloud.on("pages:getManyByDatabase", tablePage({ columns: [{ id: "publication_number" }, { id: "title" }] })).on("records:remove", null).on("operations:undo", { status: "applied" });
    const { notifier } = await renderViews(`/team-${DB}?p=p1`, cloud);
    const link = await screen.findByRole("link", { name: "EP1000002A1" });
    expect(link.getAttribute("href")).toBe(`/${DB}?p=patent:EP1000002A1`);
    fireEvent.click(screen.getByRole("button", { name: "Delete EP1000002A1" }));
    await waitFor(() => expect(notifier.titles()).toEqual(['Deleted "EP1000002A1"']));
    const removed = cloud.calls.find((c) => c.name === "records:remove")!;
    expect(removed).toMatchObject({ kind: "action", args: { database: DB, object: "patent", records: ["EP1000002A1"], step: expect.any(String) } });
    notifier.notices[0].action!.onClick();
    await waitFor(() => expect(cloud.calls.find((c) => c.name === "operations:undo")?.args).toEqual({ database: DB, expected: (removed.args as { step: string }).step }));
  });

  it("shows an attribute the moment it exists, however it was made, and adds one as a column", async () => {
    const headers = () => screen.getAllByRole("columnheader").map((h) => h.textContent);
    cloud.on("pages:getManyByDatabase", tablePage({ columns: [{ id: "publication_number" }, { id: "title" }] })).on("attributes:insert", "a_new");
    await renderViews(`/team-${DB}?p=p1`, cloud);
    await waitFor(() => expect(headers()).toEqual(["Patent", "Title", "Stage"]));
    // An agent adds an attribute: no page setting names it, and it shows.
    cloud.on("attributes:getManyByDatabaseAndObject", [STAGE, { _id: "a_prio", name: "Priority", type: "number", object: "patent" }]);
    cloud.changed("attributes:getManyByDatabaseAndObject");
    await waitFor(() => expect(headers()).toEqual(["Patent", "Title", "Stage", "Priority"]));
    expect(cloud.calls.some((c) => c.name === "pages:update")).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Add column" }));
    const form = within(screen.getByRole("group", { name: "Add column" }));
    expect((form.getByRole("textbox", { name: "Column name" }) as HTMLInputElement).value).toBe("Column");
    fireEvent.change(form.getByRole("textbox", { name: "Column name" }), { target: { value: "Relevance" } });
    fireEvent.change(form.getByRole("combobox", { name: "Column type" }), { target: { value: "select" } });
    fireEvent.click(form.getByRole("button", { name: "Add" }));
    await waitFor(() => expect(screen.queryByRole("group", { name: "Add column" })).toBeNull());
    expect(cloud.calls.find((c) => c.name === "attributes:insert")?.args).toEqual({ database: DB, object: "patent", name: "Relevance", type: "select", step: expect.any(String) });
  });

  it("leads with the record's column, keeps a column the page hides out, and names new columns after those taken", async () => {
    const { freeColumnName } = await import("./AddColumn");
    const { shownColumns } = await import("./TablePage");
    expect(shownColumns([{ id: "title" }, { id: "a_stage", hidden: true }], [STAGE, { _id: "a_x", object: "product" }], "patent")).toEqual([{ id: "publication_number" }, { id: "title" }]);
    // The record's own column leads even where the page does not list it, as a new database's first page does not.
    expect(shownColumns([{ id: "title" }, { id: "publication_number" }], [], "patent")).toEqual([{ id: "publication_number" }, { id: "title" }]);
    expect([[], [{ name: "column" }], [{ name: "Column" }, { name: "Column 2" }]].map(freeColumnName)).toEqual(["Column", "Column 2", "Column 3"]);
  });

  it("counts its rows, but says no count while an index being built has none yet", async () => {
    const { countText } = await import("./TablePage");
    const cases: [Parameters<typeof countText>, string | null][] = [
      [["paper", 0, true], null],
      [["paper", 0, false], "0 papers"],
      [["paper", 1, true], "1 paper"],
      [["patent", 1250, false], "1,250 patents"],
    ];
    for (const [args, text] of cases) expect(countText(...args), args.join(" ")).toBe(text);
  });

  it("deletes a product as an undoable step", async () => {
    cloud
      .on("pages:getManyByDatabase", [{ _id: "p2", name: "Products", type: "table", object: "product", settings: { columns: [{ id: "name" }] } }])
      .on("products:getManyByDatabase", [{ _id: "prod1", name: "Drill" }])
      .on("operations:undo", { status: "applied" });
    const { notifier } = await renderViews(`/team-${DB}?p=p2`, cloud);
    fireEvent.click(await screen.findByRole("button", { name: "Delete Drill" }));
    await waitFor(() => expect(notifier.titles()).toEqual(['Deleted "Drill"']));
    const removed = cloud.calls.find((c) => c.name === "products:remove")!.args as { step: string };
    expect(removed).toMatchObject({ database: DB, product: "prod1" });
    notifier.notices[0].action!.onClick();
    await waitFor(() => expect(cloud.calls.find((c) => c.name === "operations:undo")?.args).toEqual({ database: DB, expected: removed.step }));
  });
});
