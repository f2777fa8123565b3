import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { HALTED_MESSAGE } from "../documents/DocumentEditor";
import { installUploadHook } from "../import/upload";
import type { ReadLabel } from "../recogniser/matching";
import { useCitationTargetStore } from "../record-pages/common";
import { installFakeStore, type FakeStore } from "../test/fakeStore";
import { measureNothing } from "../test/editorLayout";
import { renderViews } from "../test/viewHarness";
import { installFigureDeps, type FigureDeps } from "./figures";

type Row = Record<string, unknown>;
const DB = "k".repeat(32);
const text = (t: string) => [{ type: "text", text: t }];
const PATENT = { claims: [1, 2].map((number) => ({ number, content: [{ type: "claimText", content: text(`Claim ${number} text`) }] })) };
const CHART = {
  type: "doc",
  content: [
    { type: "claimColumn", content: [{ type: "claimElement", attrs: { rowId: "r1" }, content: text("A clip") }] },
    { type: "mappingColumn", content: [{ type: "mappingElement", attrs: { rowId: "r1", status: "yes" }, content: [{ type: "paragraph", content: text("Shown in the manual") }] }] },
  ],
};

measureNothing();

let store: FakeStore;
let cloud: FakeCloud;
let chart: unknown;
let corpusFails: boolean;
beforeEach(() => {
  store = installFakeStore();
  cloud = new FakeCloud();
  chart = CHART;
  corpusFails = false;
  cloud
    .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
    .on("pages:getManyByDatabase", [])
    .on("products:getManyByDatabase", [{ _id: "prod1", name: "Widget" }])
    .on("mappings:getMany", [{ _id: "v1", claim: 1, value: { kind: "product", claim: 1, matched: 1, total: 2, score: 0.5 } }])
    .on("mappings:getSnapshot", () => ({ version: 2, content: JSON.stringify(chart) }))
    .on("mappings:latestVersion", 2)
    // The store takes the editor's steps, as the backend does; an unanswered submission would make the
    // editor fall back to the stored snapshot and drop what a slow test had typed.
    .on("mappings:submitSteps", { status: "synced" });
  vi.stubGlobal("fetch", async (url: string) => {
    if (String(url).endsWith("EP7654321.json")) return new Response(JSON.stringify(TARGET_PATENT), { status: 200 });
    if (String(url).endsWith(".json")) return corpusFails ? new Response("", { status: 503 }) : new Response(JSON.stringify(PATENT), { status: 200 });
    throw new Error("offline");
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  useCitationTargetStore.setState({ target: null });
  installFigureDeps(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const open = async (claim = "", target = "prod1", label = "Widget") => {
  const view = await renderViews(`/team-${DB}?p=mapping:EP1234567:${encodeURIComponent(target)}${claim}`, cloud);
  await screen.findByRole("heading", { level: 2, name: new RegExp(`^EP1234567 / Claim 1 vs ${label.replace(/[.]/g, "\\.")}`) });
  return view;
};

// A patent target whose description names the housing 12 and the arm 14.
const TARGET_PATENT = {
  description: [{ type: "paragraph", num: "0001", id: "n1", content: text("The housing 12 holds the arm 14.") }],
  figures: [
    { id: "f1", file: "f1.tif", num: "1" },
    { id: "f2", file: "f2.tif", num: "2" },
  ],
};

/** The citation marks of a type in the chart's editor, their attributes as the editor writes them. */
const cited = (type: string) =>
  Array.from(document.querySelectorAll<HTMLElement>(`.ProseMirror [data-type="${type}"]`)).map((e) => ({ text: e.textContent, ...Object.fromEntries(Object.entries(e.dataset).filter(([k]) => k !== "type").map(([k, v]) => [k, JSON.parse(v!)])) }));

const insert = async (item: string) => {
  await screen.findByText("Shown in the manual");
  fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
  fireEvent.click(screen.getByRole("menuitem", { name: item }));
};

describe("the mapping view", () => {
  it("heads the chart of a claim with its score and severity, and says when a claim has none", async () => {
    await open();
    screen.getByRole("heading", { name: "EP1234567 / Claim 1 vs Widget" });
    await screen.findByText("Claim 1 score");
    expect(screen.getByTestId("claim-score").textContent).toBe("50% (Low (0-60%))");
    expect(await screen.findByText("Shown in the manual")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "2" }));
    screen.getByRole("heading", { name: "EP1234567 / Claim 2 vs Widget" });
    screen.getByText("No mapping yet.");
  });

  it("starts the chart of a claim that has none, as one step, and says when it could not", async () => {
    cloud.on("mappings:insert", [{ _id: "v2", claim: 2 }]);
    const { notifier } = await open();
    fireEvent.click(await screen.findByRole("button", { name: "2" }));
    fireEvent.click(await screen.findByRole("button", { name: "Start the chart of claim 2" }));
    await waitFor(() => expect(cloud.calls.some((c) => c.name === "mappings:insert")).toBe(true));
    expect(cloud.calls.find((c) => c.name === "mappings:insert")?.args).toEqual({ database: DB, patent: "EP1234567", kind: "product", target: "prod1", claims: [{ number: 2, dependsOn: [] }], step: expect.any(String) });
    cloud.on("mappings:insert", () => {
      throw new Error("quota");
    });
    fireEvent.click(screen.getByRole("button", { name: "Start the chart of claim 2" }));
    await waitFor(() => expect(notifier.notices.map((n) => [n.title, n.description])).toEqual([["Failed to create mapping", "quota"]]));
  });

  it("opens a started chart whose document was never written on its editor, writing the empty document once, and cites in it", async () => {
    let stored: { version: number; content: string } | null = null;
    const writes: Row[] = [];
    cloud
      .on("mappings:getSnapshot", () => stored)
      .on("mappings:latestVersion", () => stored?.version ?? 0)
      .on("mappings:submitSnapshot", (args: Row) => {
        writes.push(args);
        stored = { version: args.version as number, content: args.content as string };
        return null;
      });
    await open("", "EP7654321", "EP7654321");
    fireEvent.keyDown(await screen.findByRole("button", { name: "Insert" }), { key: "Enter" });
    expect(writes.map((w) => [w.id, w.version, JSON.parse(w.content as string)])).toEqual([["v1", 1, { type: "doc", content: [{ type: "paragraph" }] }]]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Cite EP7654321 description" }));
    fireEvent.click(await within(await screen.findByRole("dialog", { name: "Cite EP7654321 description" })).findByRole("button", { name: /^\[0001\]/ }));
    await waitFor(() => expect(document.querySelector(".ProseMirror")?.textContent).toContain("EP7654321 [0001]"));
  });

  it("says a started chart has no analysis yet where it cannot be edited, and writes nothing", async () => {
    const writes: unknown[] = [];
    cloud
      .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "read-only" }] })
      .on("mappings:getSnapshot", null)
      .on("mappings:submitSnapshot", (args: unknown) => (writes.push(args), null));
    await open();
    expect(await screen.findByText("No analysis yet.")).toBeTruthy();
    expect(writes).toEqual([]);
  });

  it("shows a chart with content it does not know read-only", async () => {
    chart = { type: "doc", content: [{ type: "spreadsheet" }] };
    await open();
    expect(await screen.findByText(HALTED_MESSAGE)).toBeTruthy();
    expect(document.querySelector(".ProseMirror")).toBeNull();
  });

  it("says when the charted patent's claims cannot be read", async () => {
    corpusFails = true;
    await renderViews(`/team-${DB}?p=mapping:EP1234567:prod1`, cloud);
    expect(await screen.findByText("Could not load EP1234567 from the corpus to read its claims. Try again.")).toBeTruthy();
  });

  it("deletes the claim's chart after confirming, as one step its toast undoes", async () => {
    cloud.on("mappings:remove", null).on("operations:undo", { status: "done" });
    const { notifier } = await open("&claim=1");
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    const confirm = screen.getByRole("alertdialog");
    expect(within(confirm).getByText("The score and analysis for claim 1 move to the trash for 7 days.")).toBeTruthy();
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Deleted the mapping for claim 1"]));
    const removed = cloud.calls.find((c) => c.name === "mappings:remove")!.args as Row;
    expect(removed).toEqual({ database: DB, id: "v1", patent: "EP1234567", target: "prod1", claim: 1, step: expect.any(String) });
    const notice = notifier.notices[0];
    expect(notice.action?.label).toBe("Undo");
    await act(async () => notice.action!.onClick());
    await waitFor(() => expect(cloud.calls.find((c) => c.name === "operations:undo")?.args).toEqual({ database: DB, expected: removed.step }));

    cloud.on("mappings:remove", () => Promise.reject(new Error("gone")));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles().at(-1)).toBe("Failed to delete mapping"));
  });

  it.each([
    ["Word", "Error downloading Word"],
    ["PDF", "Error downloading PDF"],
  ])("downloads as %s, saying when that fails", async (kind, failure) => {
    const { notifier } = await open();
    await screen.findByText("Shown in the manual");
    store.bridge.answers.save_file = () => {
      throw new Error("disk full");
    };
    fireEvent.keyDown(screen.getByRole("button", { name: "Download as..." }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: kind }));
    await waitFor(() => expect(notifier.titles()).toEqual([failure]));
    if (kind !== "Word") return;
    store.bridge.answers.save_file = () => null;
    fireEvent.keyDown(screen.getByRole("button", { name: "Download as..." }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: kind }));
    await waitFor(() => expect(store.bridge.namesCalled("save_file")).toHaveLength(2));
    expect((store.bridge.namesCalled("save_file")[1] as Row).fileName).toBe("EP1234567_Claim_1_vs_Widget.docx");
    expect(notifier.titles()).toEqual([failure]);
  });

  it("offers the citations of a product target and says which upload failed", async () => {
    installUploadHook(async () => {
      throw new Error("no space");
    });
    const { notifier } = await open();
    await screen.findByText("Shown in the manual");
    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    const labels = screen.getAllByRole("menuitem").map((i) => i.textContent);
    expect(labels).toEqual(["Cite PDF", "Cite image", "Cite screenshot", "Cite product description", "Cite other mapping", "Upload an image", "Upload a file", "Upload an STL model"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Upload an image" }));
    await act(async () => {});
    fireEvent.change(screen.getByTestId("upload-input"), { target: { files: [new File([new Uint8Array([1])], "a.png", { type: "image/png" })] } });
    await waitFor(() => expect(notifier.titles()).toEqual(["Could not upload a.png"]));
  });

  it("cites the block of the product's description picked on its page", async () => {
    useCitationTargetStore.setState({ target: { type: "product-doc", product: "prod1", node: "n2", label: "Made of steel." } });
    await open();
    await screen.findByText("Shown in the manual");
    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Cite product description" }));
    const cited = await waitFor(() => document.querySelector<HTMLElement>('.ProseMirror [data-type="docRef"]')!);
    expect([cited.dataset.product, cited.dataset.nodeid, cited.dataset.label]).toEqual(['"prod1"', '"n2"', '"Made of steel."']);
    expect(useCitationTargetStore.getState().target).toBeNull();
  });

  it.each([
    ["a sentence picked on the paper's page", { type: "paper-abstract", paper: "W123", quote: "Nets find clips." }, { text: "“Nets find clips.”", paper: "W123", quote: "Nets find clips." }, null],
    ["nothing picked", null, { text: "abstract", paper: "W123" }, null],
    ["a sentence of another paper", { type: "paper-abstract", paper: "W999", quote: "Other." }, { text: "abstract", paper: "W123" }, { type: "paper-abstract", paper: "W999", quote: "Other." }],
  ] as const)("cites the abstract of a paper target with %s", async (_, picked, mark, left) => {
    useCitationTargetStore.setState({ target: picked });
    await open("", "W123", "W123");
    await insert("Cite abstract");
    await waitFor(() => expect(cited("paperRef")).toEqual([mark]));
    expect(useCitationTargetStore.getState().target).toEqual(left);
  });

  it("cites the clause picked on the standard's page at once, else offers the clauses of its record", async () => {
    const standard = "etsi:79236";
    cloud.on("standards:get", ({ id }: Row) => (id === standard ? { _id: standard, clauses: [{ clause: "5.2", heading: "Scope", pageFrom: 7 }, { clause: "" }, { clause: "6" }] } : null));
    useCitationTargetStore.setState({ target: { type: "standard-clause", standard, clause: "5.2", heading: "Scope", quote: "It holds.", pageFrom: 7, pageTo: 8 } });
    await open("", standard, "ETSI 79236");
    await insert("Cite clause");
    await waitFor(() => expect(cited("standardRef")).toEqual([{ text: "ETSI 79236 §5.2", standard, clause: "5.2", heading: "Scope", quote: "It holds." }]));
    expect(useCitationTargetStore.getState().target).toBeNull();

    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Cite clause" }));
    const picker = await screen.findByRole("dialog", { name: "Cite clause" });
    await waitFor(() => expect(within(picker).getAllByRole("button").map((b) => b.textContent)).toEqual(["The standard", "5.2 Scope", "6", "Cancel"]));
    fireEvent.click(within(picker).getByRole("button", { name: "6" }));
    await waitFor(() => expect(cited("standardRef")).toHaveLength(2));
    expect(cited("standardRef")).toContainEqual({ text: "ETSI 79236 §6", standard, clause: "6" });
  });

  it("offers each figure of a patent target with the regions its numerals label, and cites a region by sign and box", async () => {
    const glyphs = (t: string) => [...t].map((c) => ({ top: [[c, 0.02]] as [string, number][] }));
    const label = (t: string, box: [number, number, number, number]): ReadLabel => ({ box, glyphs: glyphs(t) });
    const read: [string, number][] = [];
    const deps: FigureDeps = {
      // Fig. 1 cannot be decoded; Fig. 2 reads sideways, with 12 twice and 99, which the description does not name.
      decodeDrawing: async (url) => {
        if (url.endsWith("f1.tif")) throw new Error("TIFF decode timed out");
        return { png: new Blob(["png"]), orientation: { rotation: 90 } as never };
      },
      drawingLabels: async (url, rotation) => (read.push([url, rotation]), [label("14", [60, 10, 80, 30]), label("12", [20, 10, 40, 30]), label("99", [90, 10, 99, 30]), label("12", [20, 50, 40, 70])]),
      readFigure: async (_url, _rotation, boxes) => boxes.map(() => null),
      storedFigureRotation: () => null,
      rememberFigureRotation: () => {},
    };
    installFigureDeps(deps);
    await open("", "EP7654321", "EP7654321");
    await insert("Cite EP7654321 figure");
    const picker = await screen.findByRole("dialog", { name: "Cite EP7654321 figure" });
    await waitFor(() => expect(within(picker).getAllByRole("button").map((b) => b.textContent)).toEqual(["Fig. 1", "Fig. 2", "Fig. 2 · 12 housing", "Fig. 2 · 14 arm", "Cancel"]));
    expect(read).toEqual([["https://documents.test/patents/EP7654321/f2.tif", 90]]);
    fireEvent.click(within(picker).getByRole("button", { name: "Fig. 2 · 12 housing" }));
    await waitFor(() => expect(cited("figureRef")).toEqual([{ text: "Fig. 2 · 12 housing", patent: "EP7654321", figureid: "f2", file: "f2.tif", num: "2", label: "12", box: [20, 10, 40, 30] }]));

    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Cite EP7654321 figure" }));
    fireEvent.click(await screen.findByRole("button", { name: "Fig. 1" }));
    await waitFor(() => expect(cited("figureRef")).toContainEqual({ text: "Fig. 1", patent: "EP7654321", figureid: "f1", file: "f1.tif", num: "1" }));
  });
});
