// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BAD_VIEW, CORPUS_ONLY, localFetch, localOpen, localShow, NO_APPS, NO_WEB_PAGE, PATENT_TEXT, type LocalReader } from "./localViews";

const reader: LocalReader = {
  getRecord: async (_db, kind, id) => (kind === "patent" && id === "US1" ? { id, title: "Widget" } : null),
  mapping: async (_db, patent, target) => (patent === "US1" && target === "prod1" ? { claims: [3, 1, 7], label: "Widget Pro" } : null),
  chart: async (_db, id) => (id === "ch1" ? { title: "Filings", page: "dash1", type: "bar" } : id === "ch2" ? { title: "Bad", page: "dash1", type: "pie", problem: "its column is gone." } : null),
  page: async (_db, id) => ({ p1: { type: "table", name: "Patents" }, p2: { type: "record", recordKind: "patent", name: "" }, p3: { type: "folder" } })[id] ?? null,
  isNote: async (_db, note) => note === "n1",
  hasRecord: async (_db, id) => id === "r1",
};
const db = "l0cdb";

describe("device-local fetch, open and show", () => {
  it.each<[Record<string, unknown>, unknown]>([
    [{ id: "https://x.co" }, NO_WEB_PAGE],
    [{ object: "paper", id: "p" }, CORPUS_ONLY],
    [{ object: "patent", id: "US9" }, "Patent US9 is not in database l0cdb."],
  ])("fetch refuses %o", async (args, text) => expect(localFetch({ database: db, ...args }, reader)).rejects.toThrow(text as string));

  it("fetches a patent as getRecord reads it", async () => expect(await localFetch({ database: db, object: "patent", id: "US1" }, reader)).toEqual({ id: "US1", title: "Widget" }));

  it.each<[Record<string, unknown>, unknown]>([
    [{ view: "mapping", patent: "US1", target: "prod1", claim: 7 }, { summary: "Opened the mapping of US1 against Widget Pro for the user.", open: { kind: "mapping", db, patent: "US1", target: "prod1", claim: 7 }, label: "Widget Pro", view: "mapping" }],
    [{ view: "mapping", patent: "US1", target: "prod1", claim: 2 }, { open: { claim: 1 } }],
    [{ view: "chart", chart: "ch1" }, { summary: 'Opened the chart "Filings" on its dashboard for the user.', open: { kind: "chart", db, page: "dash1", chart: "ch1" } }],
    [{ view: "table", page: "p1" }, { summary: 'Opened the table "Patents" for the user.', open: { kind: "page", db, page: "p1" } }],
    [{ view: "record", page: "p2" }, { summary: 'Opened the patent page "Untitled" for the user.' }],
  ])("open %o", async (args, answer) => {
    const presented: unknown[] = [];
    expect(await localOpen({ database: db, ...args }, reader, (o) => presented.push(o))).toMatchObject(answer as object);
    expect(presented).toHaveLength(1);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ view: "graph" }, BAD_VIEW],
    [{ view: "app" }, NO_APPS],
    [{ view: "mapping", patent: 5, target: "prod1" }, PATENT_TEXT],
    [{ view: "mapping", patent: "US2", target: "prod1" }, "No mapping of patent US2 against prod1 in database l0cdb."],
    [{ view: "chart", chart: "ch9" }, "Chart ch9 does not exist."],
    [{ view: "note", page: "p9" }, "Page p9 not found."],
  ])("open refuses %o", async (args, text) => expect(localOpen({ database: db, ...args }, reader)).rejects.toThrow(text));

  it.each<[Record<string, unknown>, unknown]>([
    [{ view: "chart", chart: "ch1" }, { shown: { view: "chart", database: db, chart: "ch1", title: "Filings" }, summary: 'Showed the bar chart "Filings".' }],
    [{ view: "table", page: "p1" }, { shown: { view: "table", page: "p1", title: "Patents" }, summary: 'Showed the table "Patents".' }],
    [{ view: "chart", config: { title: "Draft", type: "bar" } }, { shown: { view: "chart", config: { title: "Draft", type: "bar" } } }],
  ])("show %o", async (args, answer) => expect(await localShow(args, reader, db)).toMatchObject(answer as object));

  it.each<[Record<string, unknown>, string]>([
    [{ view: "app" }, NO_APPS],
    [{ view: "table", page: "p1", database: "l0cother" }, "show only shows views of this conversation's database."],
    [{ view: "chart", chart: "ch9" }, "Chart ch9 is not in this database. listCharts returns its saved charts."],
    [{ view: "chart", chart: "ch2" }, "Chart ch2 cannot be shown: its column is gone. updateChart fixes its configuration."],
    [{ view: "table", page: "p9" }, "Page p9 is not in this database. listPages returns its pages."],
    [{ view: "table", page: "p3" }, "Page p3 cannot be shown."],
    [{ view: "note", page: "p1", note: "n2" }, "Note n2 is not a value of a note attribute"],
    [{ view: "record", page: "p2", object: "r2" }, "Record r2 is not in this database."],
  ])("show refuses %o", async (args, text) => expect(localShow(args, reader, db)).rejects.toThrow(text));
});
