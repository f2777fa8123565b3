// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import ep from "./fixtures/EP1234567.json";
import positional from "./fixtures/positional.json";
import { loadPatentText, numberedParagraphs, readPatentText } from "./document";

describe("reading a patent document", () => {
  it("reads title, abstract, claims with their sets and dependencies, paragraphs and figures", () => {
    const patent = readPatentText(ep);
    expect(patent.title).toBe("Fastening clip for panels");
    expect(patent.abstract).toEqual(["A clip\nfor panels."]);
    expect(patent.claims).toEqual([
      { number: 1, id: "c-en-0001", text: "A clip comprising a spring.", dependsOn: [] },
      { number: 2, id: "c-en-0002", text: "The clip of claim 1, wherein the spring is steel.", dependsOn: [1] },
      { number: 3, text: "The clip of any one of claims 1 to 2.", dependsOn: [1, 2] },
    ]);
    expect(patent.claimSets.map((s) => [s.language, s.claims.map((c) => c.text)])).toEqual([
      ["en", ["A clip comprising a spring.", "The clip of claim 1, wherein the spring is steel.", "The clip of any one of claims 1 to 2."]],
      ["de", ["Klammer mit Feder."]],
    ]);
    expect(numberedParagraphs(patent)).toEqual([
      { type: "paragraph", id: "p1", num: "0001", text: "The clip’s spring holds firmly." },
      { type: "paragraph", num: "0012", text: "See Fig. 1" },
    ]);
    expect(patent.description[0]).toEqual({ type: "heading", level: 1, text: "Field" });
    expect(patent.figures).toEqual([
      { id: "f1", file: "f1.png", num: "1", representative: true },
      { id: "f2", file: "f2.tif", num: "2a, 2b", representative: false },
      { id: "f3", file: "f3.png", representative: false },
    ]);
  });

  it("reads positional records and skips what it cannot read", () => {
    const patent = readPatentText(positional);
    expect(patent.title).toBe("Positional title");
    expect(patent.claims).toEqual([
      { number: 1, id: "a", text: "A thing.", dependsOn: [] },
      { number: 2, text: "The thing of claim one", dependsOn: [1] },
    ]);
    expect(numberedParagraphs(patent).map((p) => [p.num, p.text])).toEqual([["[0005]", "Five."], ["6", "Six\nlines"]]);
    expect(patent.figures).toEqual([{ id: "f1", file: "f1.png", num: "1", representative: false }]);
    expect(readPatentText("not a document")).toMatchObject({ title: "", claims: [], description: [], figures: [] });
  });
});

describe("loading a patent document", () => {
  const answer = (status: number, body: unknown = {}) => vi.fn(async () => new Response(JSON.stringify(body), { status }));

  it("asks afresh and tells a missing document from a failed load", async () => {
    const found = answer(200, ep);
    expect(await loadPatentText("https://docs.example/", "EP1234567", found)).toMatchObject({ status: "found", patent: { number: "EP1234567" } });
    expect(found).toHaveBeenCalledWith("https://docs.example/EP1234567/EP1234567.json", { cache: "no-cache" });
    expect(await loadPatentText("https://docs.example", "EP1234567", answer(404))).toEqual({ status: "missing" });
    expect(await loadPatentText("https://docs.example", "EP1234567", answer(503))).toEqual({
      status: "failed",
      error: "Could not load EP1234567 from the corpus to read its claims. Try again.",
    });
    const offline = vi.fn(async () => Promise.reject(new TypeError("network")));
    expect(await loadPatentText("https://docs.example", "EP1234567", offline)).toMatchObject({ status: "failed" });
  });
});
