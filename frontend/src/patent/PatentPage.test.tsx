import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePageContextStore } from "../agents/pageContext";
import { FakeCloud } from "../cloud/fake";
import { installFakeStore, type FakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { forgetPdfAnswers, SHOWN_BLOCKS } from "./PatentPage";

type Row = Record<string, unknown>;
const DB = "k".repeat(32);
const text = (t: string) => [{ type: "text", text: t }];
const paragraph = (n: number) => ({ type: "paragraph", num: String(n).padStart(4, "0"), id: `n${n}`, content: text(`Paragraph ${n} text.`) });

const DOCUMENT: Row = {
  title: "Fastening clip",
  abstract: [{ type: "paragraph", content: text("A clip for panels.") }],
  claims: [
    { number: 1, content: [{ type: "claimText", content: text("A clip comprising") }, { type: "claimText", content: text("a spring.") }] },
    { number: 2, content: [{ type: "claimText", content: text("The clip of claim 1, wherein the spring is steel.") }] },
  ],
  claim_sets: [{ language: "de", heading: "Patentansprüche", claims: [{ number: 1, content: [{ type: "claimText", content: text("Eine Klammer.") }] }] }],
  description: [{ type: "heading", content: text("Background") }, ...Array.from({ length: 14 }, (_, i) => paragraph(i + 1))],
  figures: [
    { id: "f1", file: "f1.png", num: "1" },
    { id: "f2", file: "f2.png" },
  ],
};

let store: FakeStore;
let cloud: FakeCloud;
let fetches: { url: string; method: string }[];
let documentAnswer: () => Response;
let headOk: boolean;

beforeEach(() => {
  store = installFakeStore();
  cloud = new FakeCloud();
  fetches = [];
  headOk = true;
  documentAnswer = () => new Response(JSON.stringify(DOCUMENT), { status: 200 });
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    fetches.push({ url, method });
    if (method === "HEAD") return new Response(null, { status: headOk ? 200 : 404 });
    return documentAnswer();
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  forgetPdfAnswers();
  usePageContextStore.setState({ context: null });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const highlighted = () => Array.from(document.querySelectorAll("[data-highlighted]")).map((e) => e.getAttribute("data-cite"));

describe("the standalone patent page", () => {
  it("shows its sections in order, the description up to Full text, and figures in the inline viewer", async () => {
    await renderViews("/patent/EP1234567", cloud);
    expect(await screen.findByRole("heading", { level: 1, name: "EP1234567: Fastening clip" })).toBeTruthy();
    const sections = Array.from(document.querySelectorAll("section")).map((s) => s.getAttribute("aria-label"));
    expect(sections).toEqual(["Abstract", "Claims", "Patentansprüche (DE)", "Description", "Figures"]);
    const claims = within(screen.getByRole("region", { name: "Claims" }));
    claims.getByText("A clip comprising a spring.");
    expect(screen.getByRole("region", { name: "Patentansprüche (DE)" }).getAttribute("lang")).toBe("de");

    const description = screen.getByRole("region", { name: "Description" });
    expect(within(description).queryByText("Paragraph 14 text.")).toBeNull();
    expect(description.querySelectorAll("p")).toHaveLength(SHOWN_BLOCKS - 1);
    fireEvent.click(screen.getByRole("button", { name: "Full text" }));
    within(description).getByText("Paragraph 14 text.");
    expect(screen.queryByRole("button", { name: "Full text" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Fig. 1" }));
    const viewer = screen.getByRole("dialog", { name: "Inline figure" });
    expect(within(viewer).getByRole("img").getAttribute("src")).toBe("https://documents.test/patents/EP1234567/f1.png");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Inline figure" })).toBeNull();
  });

  it.each([
    ["paragraph:12", ["paragraph:12"], "paragraph 12"],
    ["paragraph:0003", ["paragraph:3"], "paragraph 3"],
    ["claim:2", ["claim:2"], "claim 2"],
    ["node:n13", ["paragraph:13"], undefined],
    ["figure:f2", ["figure:f2"], "figure f2"],
    ["file:f1.png", ["figure:f1"], undefined],
    ["claim:9", [], "claim 9"],
    ["claim:x", [], undefined],
    ["page:3", [], undefined],
    ["", [], undefined],
  ])("cite=%s highlights %j and tells the agent %s", async (cite, marked, context) => {
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    await renderViews(`/patent/ep1234567?cite=${encodeURIComponent(cite)}`, cloud);
    await screen.findByRole("heading", { level: 1 });
    await waitFor(() => expect(highlighted()).toEqual(marked));
    expect(scrolled).toHaveBeenCalledTimes(marked.length);
    // A paragraph beyond the shown part opens the full text to be shown.
    expect(screen.queryByRole("button", { name: "Full text" }) === null).toBe(cite === "paragraph:12" || cite === "node:n13");
    expect(usePageContextStore.getState().context).toEqual({ kind: "patent", database: null, patent: "EP1234567", held: false, ...(context ? { cite: context } : {}) });
  });

  it("reads the document this computer keeps before it asks the network", async () => {
    store.bridge.answers.corpus_get = (args) => ((args as Row).publication === "EP1234567" ? { ...DOCUMENT, title: "Kept clip" } : null);
    await renderViews("/patent/EP1234567", cloud);
    expect(await screen.findByRole("heading", { level: 1, name: "EP1234567: Kept clip" })).toBeTruthy();
    expect(fetches.filter((f) => f.method === "GET")).toEqual([]);
  });

  it("opens the PDF on P once a HEAD request for it succeeded, remembering the answer, but not on a narrow screen or while typing", async () => {
    const { data } = await renderViews("/patent/EP1234567", cloud);
    await screen.findByRole("heading", { level: 1 });
    const pdf = "https://documents.test/attachments/EP1234567/EP1234567.pdf";
    const opened = () => store.bridge.namesCalled("plugin:opener|open_url");
    fireEvent.keyDown(window, { key: "p" });
    await waitFor(() => expect(opened()).toEqual([{ url: pdf }]));
    fireEvent.keyDown(window, { key: "P" });
    await waitFor(() => expect(opened()).toHaveLength(2));
    expect(fetches.filter((f) => f.method === "HEAD")).toEqual([{ url: pdf, method: "HEAD" }]);

    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    const input = document.body.appendChild(document.createElement("input"));
    fireEvent.keyDown(input, { key: "p" });
    const width = window.innerWidth;
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 500 });
    fireEvent.keyDown(window, { key: "p" });
    Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
    await act(async () => {});
    expect(opened()).toHaveLength(2);
    input.remove();
    data.stop();
  });

  it("does not open a PDF the HEAD request did not find", async () => {
    headOk = false;
    await renderViews("/patent/EP1234567", cloud);
    await screen.findByRole("heading", { level: 1 });
    // The key listener is an effect of the page; let effects run before pressing.
    await act(async () => {});
    fireEvent.keyDown(window, { key: "p" });
    await waitFor(() => expect(fetches.some((f) => f.method === "HEAD")).toBe(true));
    await act(async () => {});
    expect(store.bridge.namesCalled("plugin:opener|open_url")).toEqual([]);
  });
});

describe("the patent's record page in a database", () => {
  const open = () =>
    cloud
      .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
      .on("pages:getManyByDatabase", [])
      .on("products:getManyByDatabase", [{ _id: "prod1", name: "Widget" }])
      .on("mappings:getManyBySubject", [{ patent: "EP1234567", target: "prod1", kind: "product", claims: [{ _id: "v1", claim: 1, value: { claim: 1, score: 0.5 } }] }])
      .on("mappings:getManyByTarget", [{ patent: "EP7654321", target: "EP1234567", kind: "patent", claims: [{ _id: "v2", claim: 1, value: { claim: 1, score: 1 } }] }]);

  it("lists the charts by subject and by target, with the products' names", async () => {
    open();
    await renderViews(`/team-${DB}?p=patent:EP1234567`, cloud);
    const charts = await screen.findByRole("region", { name: "Claim charts" });
    const against = within(within(charts).getByRole("list", { name: "Charted against" })).getByRole("link", { name: "vs Widget" });
    expect(against.getAttribute("href")).toBe(`/${DB}?p=mapping:EP1234567:prod1`);
    expect(within(charts).getByRole("list", { name: "Charted against" }).textContent).toContain("Low (0-60%)");
    const by = within(within(charts).getByRole("list", { name: "Charted by" })).getByRole("link", { name: "EP7654321" });
    expect(by.getAttribute("href")).toBe(`/${DB}?p=mapping:EP7654321:EP1234567`);
    expect(usePageContextStore.getState().context).toMatchObject({ kind: "patent", database: DB, patent: "EP1234567" });
  });

  it("opens a new claim chart of its claims against a product of the database", async () => {
    open();
    const { location } = await renderViews(`/team-${DB}?p=patent:EP1234567`, cloud);
    const chart = within(await screen.findByRole("region", { name: "New claim chart" }));
    expect(within(await chart.findByRole("combobox", { name: "Chart against" })).getAllByRole("option").map((o) => o.textContent)).toEqual(["Widget"]);
    fireEvent.click(chart.getByRole("button", { name: "Open claim chart" }));
    await waitFor(() => expect(location()).toBe(`/${DB}?p=mapping:EP1234567:prod1&claim=1`));
  });

  it("says the claims could not be read when the corpus fails, and tries again", async () => {
    open();
    documentAnswer = () => new Response("", { status: 500 });
    await renderViews(`/team-${DB}?p=patent:EP1234567`, cloud);
    expect(await screen.findByText("Could not load EP1234567 from the corpus to read its claims. Try again.")).toBeTruthy();
    documentAnswer = () => new Response(JSON.stringify(DOCUMENT), { status: 200 });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { level: 1, name: "EP1234567: Fastening clip" })).toBeTruthy();
  });
});
