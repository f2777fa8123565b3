import { describe, expect, it } from "vitest";
import { fixture } from "./testing";
import { formatFromBytes, toDocument, toMarkdownBytes } from ".";
import expected from "./fixtures/expected.json";

// One source document converted by LibreOffice into every format (tools/office-fixtures/make.sh), plus
// hand-written delimited text.

interface Expectation {
  format: string;
  headings: string[];
  paragraphs: string[];
  lines: string[];
}

describe("LibreOffice fixtures", () => {
  it.each(Object.entries(expected as Record<string, Expectation>))("%s keeps its headings, paragraphs, lists and tables", async (name, want) => {
    const result = await toMarkdownBytes(fixture(name), want.format);
    if (!result.ok) throw new Error(`${name}: ${result.error}`);
    const lines = result.markdown.split("\n");
    expect(lines.filter((l) => l.startsWith("#"))).toEqual(want.headings);
    for (const line of [...want.paragraphs, ...want.lines]) expect(lines).toContain(line);
    // Blocks stand apart: every block is followed by a blank line, nothing runs together.
    expect(result.markdown).not.toMatch(/\n{3,}/);
    expect(result.assets).toEqual([]);
  });

  it.each([
    ["fixture.docx", "docx"],
    ["fixture.doc", "doc"],
    ["fixture.odt", "odt"],
    ["fixture.ods", "ods"],
    ["fixture.odp", "odp"],
    ["fixture.xlsx", "xlsx"],
    ["fixture.xls", "xls"],
    ["fixture.pptx", "pptx"],
    ["fixture.ppt", "ppt"],
    ["fixture.rtf", "rtf"],
    ["fixture.epub", "epub"],
  ])("the bytes of %s say %s whatever the name said", async (name, format) => {
    expect(formatFromBytes(fixture(name), "csv")).toBe(format);
    expect(formatFromBytes(fixture(name))).toBe(format);
    const result = await toDocument(fixture(name), "docx");
    expect(result.ok && result.document.format).toBe(format);
  });

  it("falls back on the given format only when the bytes say nothing", () => {
    expect(formatFromBytes(fixture("fixture.csv"), "csv")).toBe("csv");
    expect(formatFromBytes(fixture("fixture.csv"), "XLSX")).toBe("xlsx");
    expect(formatFromBytes(fixture("fixture.csv"), "auto")).toBeNull();
    expect(formatFromBytes(fixture("fixture.csv"))).toBeNull();
    expect(formatFromBytes(new TextEncoder().encode("%PDF-1.7\n"), "docx")).toBe("pdf");
  });
});
