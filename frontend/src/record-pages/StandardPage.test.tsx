import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePageContextStore } from "../agents/pageContext";
import { FakeCloud } from "../cloud/fake";
import { installFakeStore } from "../test/fakeStore";
import { renderViews, VIEW_CONFIG } from "../test/viewHarness";
import { useCitationTargetStore } from "./common";
import { parseClauseCite, SHOWN_PATENTS } from "./StandardPage";
import { freshRecordPage } from "../test/recordPage";

type Row = Record<string, unknown>;
const DB = "k".repeat(32);
const ID = "etsi:TS 103 666";
const PATH = "/standard/etsi/TS_103_666";

const STANDARD: Row = {
  standard_id: ID,
  designation: "ETSI TS 103 666",
  title: "Smart secure platform",
  organization: "ETSI",
  work_item: "RTS/SCP-T0123",
  effective_date: "2021-03-01",
  spec_version: "1.2.3",
  has_full_text: true,
  clauses: [
    { clause: "1", heading: "Introduction" },
    { clause: "5.2", heading: "Scope", pageFrom: 7, pageTo: 8 },
  ],
  relations: [
    { standard: "etsi:TS 103 777", relation: "superseded_by", label: "ETSI TS 103 777", inferred: true },
    { standard: "etsi:TS 103 555", relation: "supersedes" },
  ],
  patents: [
    { declared: "ep 1234567 b1", country: "EP", publication_number: "EP1234567B1" },
    { declared: "US 9,999,999", country: "US", publication_number: null },
  ],
};

let cloud: FakeCloud;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud().on("standards:getClause", (args: { clause: string }) => ({ clause: args.clause, text: `Clause ${args.clause} applies. It has two sentences.` }));
  writeText = freshRecordPage();
});
afterEach(() => vi.restoreAllMocks());

const inDatabase = () => cloud.on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] }).on("pages:getManyByDatabase", []);
const factsOf = () => Array.from(screen.getByLabelText("Facts").querySelectorAll("dt")).map((d) => `${d.textContent}: ${d.nextElementSibling?.textContent}`);

describe("the standard page", () => {
  it("shows the label, version, status, facts, versions and declared patents, and copies link and designation", async () => {
    cloud.on("standards:get", (args: { id: string }) => (args.id === ID ? STANDARD : null));
    const { notifier } = await renderViews(PATH, cloud);
    expect(await screen.findByRole("heading", { level: 1, name: "ETSI TS 103 666 V1.2.3" })).toBeTruthy();
    expect(screen.getByText("V1.2.3")).toBeTruthy();
    expect(screen.getByText("Superseded")).toBeTruthy();
    expect(factsOf()).toEqual(["Organization: ETSI", "Work Item: RTS/SCP-T0123", "Effective Date: 2021-03-01"]);
    expect(screen.queryByRole("region", { name: "About this record" })).toBeNull();

    const versions = screen.getByRole("region", { name: "Versions" });
    expect(within(versions).getByRole("group", { name: "Superseded by" }).textContent).toContain("ETSI TS 103 777 Inferred");
    expect(within(versions).getByRole("group", { name: "Supersedes" }).textContent).toContain("TS 103 555");
    expect(within(versions).getByText("Derived from the corpus. The publisher does not state these relations.")).toBeTruthy();

    const declared = screen.getByRole("region", { name: "Declared patents" });
    expect(Array.from(declared.querySelectorAll("tbody tr")).map((r) => Array.from(r.children).map((c) => c.textContent))).toEqual([
      ["EP1234567B1", "ep 1234567 b1", "EP", "In corpus"],
      ["US9999999", "US 9,999,999", "US", "Not in corpus"],
    ]);
    expect(within(declared).queryByText("No declared patent resolved to a publication in the patent corpus.")).toBeNull();
    await waitFor(() => expect(usePageContextStore.getState().context).toEqual({ kind: "standard", database: null, standard: ID, held: false, title: "ETSI TS 103 666 V1.2.3" }));

    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy designation" }));
    await waitFor(() => expect(writeText.mock.calls).toEqual([[`${VIEW_CONFIG.webAppOrigin}${PATH}`], ["ETSI TS 103 666"]]));
    writeText.mockRejectedValue(new Error("denied"));
    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy designation" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Error copying link", "Error copying designation"]));
  });

  it.each([
    ["catalogue metadata", { has_full_text: false }, "Catalogue metadata only."],
    ["a text without clauses", { has_full_text: true, clauses: [] }, "Held as one text."],
    ["an unreadable document", { has_full_text: true, text_error: "bad pdf" }, "The document could not be read."],
  ])("says what it holds of %s, and Edition for a standard without a version", async (_case, fields, about) => {
    cloud.on("standards:get", { standard_id: ID, designation: "ETSI TS 103 666", edition: 3, ...fields });
    await renderViews(PATH, cloud);
    expect(within(await screen.findByRole("region", { name: "About this record" })).getByText(about)).toBeTruthy();
    expect(screen.getByText("Edition 3")).toBeTruthy();
    expect(screen.queryByText("Superseded")).toBeNull();
  });

  it("opens and marks a cited clause, fetching only it, and cites a clause or one of its sentences", async () => {
    inDatabase().on("standards:get", STANDARD);
    await renderViews(`/team-${DB}?p=standard:${encodeURIComponent(ID)}&cite=${encodeURIComponent("clause:5.2|Scope")}`, cloud);
    expect(await screen.findByText("Clause 5.2 applies.")).toBeTruthy();
    expect(Array.from(document.querySelectorAll("[data-highlighted]")).map((e) => e.getAttribute("data-clause"))).toEqual(["5.2"]);
    expect(new Set(cloud.calls.filter((c) => c.name === "standards:getClause").map((c) => JSON.stringify(c.args)))).toEqual(new Set([JSON.stringify({ id: ID, clause: "5.2" })]));
    await waitFor(() => expect(usePageContextStore.getState().context).toMatchObject({ kind: "standard", database: DB, standard: ID, clause: "5.2" }));

    fireEvent.click(screen.getByRole("button", { name: "Cite a clause or a sentence of the standard" }));
    fireEvent.click(screen.getByRole("button", { name: "It has two sentences." }));
    expect(useCitationTargetStore.getState().target).toEqual({ type: "standard-clause", standard: ID, clause: "5.2", heading: "Scope", quote: "It has two sentences.", pageFrom: 7, pageTo: 8 });
    fireEvent.click(screen.getByRole("button", { name: "Cite a clause or a sentence of the standard" }));
    fireEvent.click(screen.getByRole("button", { name: "1 Introduction" }));
    expect(useCitationTargetStore.getState().target).toEqual({ type: "standard-clause", standard: ID, clause: "1", heading: "Introduction" });

    fireEvent.click(screen.getByRole("button", { name: "1 Introduction" }));
    expect(await screen.findByText("Clause 1 applies.")).toBeTruthy();
  });

  it.each([
    [SHOWN_PATENTS + 3, "Show 3 more declared patents"],
    [SHOWN_PATENTS + 1, "Show 1 more declared patent"],
  ])("folds %i declared patents behind %s, and says when none resolved", async (count, more) => {
    cloud.on("standards:get", { ...STANDARD, patents: Array.from({ length: count }, (_, i) => `EP${1000000 + i}`) });
    await renderViews(PATH, cloud);
    const declared = await screen.findByRole("region", { name: "Declared patents" });
    expect(within(declared).getByText("No declared patent resolved to a publication in the patent corpus.")).toBeTruthy();
    expect(declared.querySelectorAll("tbody tr")).toHaveLength(SHOWN_PATENTS);
    fireEvent.click(within(declared).getByRole("button", { name: more }));
    expect(declared.querySelectorAll("tbody tr")).toHaveLength(count);
    fireEvent.click(within(declared).getByRole("button", { name: "Show fewer declared patents" }));
    expect(declared.querySelectorAll("tbody tr")).toHaveLength(SHOWN_PATENTS);
  });

  it("shows load failures: tried again standalone, in words in a database", async () => {
    let fail = true;
    cloud.on("standards:get", () => (fail ? Promise.reject(new Error("down")) : STANDARD));
    await renderViews(PATH, cloud);
    expect(await screen.findByText("Failed to load standard")).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { level: 1, name: "ETSI TS 103 666 V1.2.3" })).toBeTruthy();
  });

  it.each([
    ["a failed load", () => Promise.reject(new Error("down")), "Could not load this standard."],
    ["no standard", () => null, "Standard not found."],
  ])("says so on %s in a database", async (_case, answer, text) => {
    inDatabase().on("standards:get", answer);
    await renderViews(`/team-${DB}?p=standard:${encodeURIComponent(ID)}`, cloud);
    expect(await screen.findByText(text)).toBeTruthy();
  });
});

describe("a clause cite", () => {
  it.each([
    ["clause:5.2|Scope", { clause: "5.2", heading: "Scope" }],
    ["clause: 5.2 ", { clause: "5.2" }],
    ["clause:A.1|", { clause: "A.1" }],
    ["clause:|Scope", null],
    ["paragraph:5", null],
    [null, null],
  ])("%s", (value, expected) => {
    expect(parseClauseCite(value)).toEqual(expected);
  });
});
