// @vitest-environment node
import { describe, expect, it } from "vitest";
import { classificationChain, detectKind, fallbackLabel, kindOfId, hasKindShape, normaliseTarget, paperLabel, RECORD_KINDS, standardIdFromPath, standardLabel, standardPath, targetLabel, datasetKey, datasetKind, recordLink } from ".";

describe("record kinds", () => {
  it("keeps the kind order and detects bare ids by shape, products only when known", () => {
    expect(RECORD_KINDS).toEqual(["product", "patent", "standard", "paper"]);
    const known = (id: string) => id === "l0cproduct";
    const cases: [string, string | null][] = [
      ["W4382300818", "paper"],
      ["ietf:RFC 9114", "standard"],
      ["EP1234567", "patent"],
      ["l0cproduct", "product"],
      ["l0cother", null],
      ["ep1234567", null],
      ["W0123", null],
      ["", null],
    ];
    for (const [id, kind] of cases) expect(detectKind(id, known), id).toBe(kind);
    // A record named by its id alone falls back to a product, known or not.
    for (const [id, kind] of cases) expect(kindOfId(id, known), id).toBe(kind ?? "product");
    expect(kindOfId("EP1234567")).toBe("patent");
  });

  it("checks standard ids: source, key, blanks at the ends, '..' and the length", () => {
    const cases: [string, boolean][] = [
      ["etsi:79236", true],
      ["itu-t:H.264", true],
      ["ietf: RFC 9114", false],
      ["ietf:RFC 9114 ", false],
      ["iso:a..b", false],
      ["Ietf:RFC", false],
      ["ietf:RFC/1", false],
      [`i:${"x".repeat(254)}`, true],
      [`i:${"x".repeat(255)}`, false],
    ];
    for (const [id, ok] of cases) expect(hasKindShape("standard", id), id).toBe(ok);
  });

  it("labels papers by authors and year, else by the title cut to 80", () => {
    const long = `${"word ".repeat(30)}  end`;
    const cases: [Parameters<typeof paperLabel>[0], string][] = [
      [{ id: "W1", authors: ["Ann Smith", "Bo Jones"], publication_year: 2021 }, "Smith and Jones 2021"],
      [{ id: "W1", authors: [{ name: "Ann Smith" }, "Bo Jones", "Cy Lee"], publication_year: 2021 }, "Smith et al. 2021"],
      [{ id: "W1", authors: ["Ann Smith"], publication_year: "2021" }, "Smith"],
      [{ id: "W1", authors: [], title: "A   short\ttitle" }, "A short title"],
      [{ id: "W1", title: long }, `${long.replace(/\s+/g, " ").slice(0, 80)}…`],
      [{ id: "W1" }, "W1"],
    ];
    for (const [paper, label] of cases) expect(paperLabel(paper)).toBe(label);
  });

  it("labels standards by designation or id, with a version or edition", () => {
    const cases: [Parameters<typeof standardLabel>[0], string][] = [
      [{ standard_id: "etsi:79236" }, "ETSI 79236"],
      [{ standard_id: "etsi:79236", spec_version: "1.2.3" }, "ETSI 79236 V1.2.3"],
      [{ standard_id: "etsi:79236", spec_version: "draft-2" }, "ETSI 79236 draft-2"],
      [{ standard_id: "iso:IEC 27001", edition: 2 }, "IEC 27001 Edition 2"],
      [{ standard_id: "ietf:RFC 9114", designation: "RFC 9114" }, "RFC 9114"],
    ];
    for (const [standard, label] of cases) expect(standardLabel(standard)).toBe(label);
    expect(fallbackLabel("standard", "etsi:79236")).toBe("ETSI 79236");
    expect(fallbackLabel("product", "l0cx")).toBe("Untitled product");
    expect(fallbackLabel("patent", "EP1")).toBe("EP1");
  });

  it("turns standard ids into paths and back only where the path names the same id", () => {
    expect(standardPath("ietf:RFC 9114")).toBe("/standard/ietf/RFC_9114");
    expect(standardIdFromPath("ietf", "RFC_9114")).toBe("ietf:RFC 9114");
    expect(standardIdFromPath("ietf", "RFC__9114")).toBe("ietf:RFC  9114");
    for (const id of ["iso:a_b", "iso:a/b", "iso:a..b", "bad"]) expect(standardPath(id), id).toBeNull();
    for (const [source, key] of [["ietf", "RFC_"], ["ietf", "_RFC"], ["IETF", "RFC"], ["ietf", "a..b"]]) expect(standardIdFromPath(source, key), key).toBeNull();
  });

  it("chains classification codes from the section down", () => {
    expect(classificationChain("H04L 9/32")).toEqual(["H", "H04", "H04L", "H04L9/00", "H04L9/32"]);
    expect(classificationChain("H04L9/00")).toEqual(["H", "H04", "H04L", "H04L9/00"]);
    expect(classificationChain("G06F")).toEqual(["G", "G06", "G06F"]);
  });

  it("normalises combined chart targets and labels them", () => {
    expect(normaliseTarget("W2+EP1+W2")).toBe("EP1+W2");
    expect(targetLabel("etsi:1+EP1", (id) => (id.includes(":") ? "standard" : "patent"))).toBe("EP1 + ETSI 1");
  });

  it("names the dataset of a kind and links records inside a database", () => {
    expect(datasetKey("db1", "patent")).toBe("db1");
    expect(datasetKey("db1", "paper")).toBe("db1_paper");
    expect(datasetKind("db1_standard")).toBe("standard");
    expect(datasetKind("db1")).toBe("patent");
    expect(recordLink("/alpha-db", "standard", "ietf:RFC 9114")).toBe("/alpha-db?p=standard:ietf%3ARFC%209114");
  });
});
