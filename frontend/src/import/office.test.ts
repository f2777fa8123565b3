import { describe, expect, it, vi } from "vitest";
import { portWorker } from "../test/workerPorts";
import { checkOfficeReply, convertOffice, OFFICE_MAX_BYTES, officeFormatOf } from "./office";
import { serveOffice } from "./officeWorker";

const officeWorker = () => portWorker(serveOffice) as unknown as Worker;
const text = (s: string) => new TextEncoder().encode(s);

describe("officeFormatOf", () => {
  it.each([
    ["a.docx", "", "docx"],
    ["A.DOC", "", "doc"],
    ["a.odt", "", "odt"],
    ["a.ods", "", "ods"],
    ["a.odp", "", "odp"],
    ["a.xlsx", "", "xlsx"],
    ["a.xlsm", "", "xlsx"],
    ["a.xlsb", "", "xlsx"],
    ["a.xls", "", "xlsx"],
    ["a.pptx", "", "pptx"],
    ["a.ppt", "", "ppt"],
    ["a.rtf", "", "rtf"],
    ["a.epub", "", "epub"],
    ["a.csv", "", "csv"],
    ["a.tsv", "", "csv"],
    ["upload", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"],
    ["upload", "application/vnd.oasis.opendocument.spreadsheet", "ods"],
    ["upload", "application/vnd.ms-excel.sheet.macroEnabled.12", "xlsx"],
    ["upload", "text/tab-separated-values", "csv"],
    ["upload", "text/csv; charset=utf-8", "csv"],
    ["upload", "application/msword", "doc"],
    ["report.final.docx", "application/octet-stream", "docx"],
  ])("%s (%s) is %s", (name, type, format) => {
    expect(officeFormatOf(name, type)).toBe(format);
  });

  it.each([
    ["a.pdf", "application/pdf"],
    ["a.txt", "text/plain"],
    ["a.md", "text/markdown"],
    ["docx", ""],
    ["a.png", "image/png"],
  ])("%s (%s) is not an office file", (name, type) => {
    expect(officeFormatOf(name, type)).toBeNull();
  });
});

describe("convertOffice", () => {
  it("converts in the worker and leaves the caller's bytes intact", async () => {
    const bytes = text("name,size\nbolt,5\nnut,3\n");
    const result = await convertOffice(bytes, "csv", { create: officeWorker });
    expect(result).toEqual({ markdown: "| name | size |\n| --- | --- |\n| bolt | 5 |\n| nut | 3 |\n", assets: [] });
    expect(bytes.byteLength).toBe(23);
  });

  it("is no result when the converter cannot read the file, the file is too large, or the worker fails", async () => {
    expect(await convertOffice(text("not a workbook"), "pptx", { create: officeWorker })).toBeNull();
    const create = vi.fn(officeWorker);
    expect(await convertOffice(new Uint8Array(OFFICE_MAX_BYTES + 1), "csv", { create })).toBeNull();
    expect(create).not.toHaveBeenCalled();
    expect(
      await convertOffice(text("a,b"), "csv", {
        create: () => {
          throw new Error("no workers here");
        },
      }),
    ).toBeNull();
  });
});

describe("checkOfficeReply", () => {
  const png = (size: number) => {
    const data = new Uint8Array(size);
    data.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    return data;
  };

  it.each([
    ["nothing", undefined],
    ["a failure", { ok: false, error: "The document could not be read." }],
    ["markdown that is not text", { ok: true, markdown: 5, assets: [] }],
    ["no asset list", { ok: true, markdown: "x" }],
    ["an asset of another type", { ok: true, markdown: "x", assets: [{ mediaType: "image/svg+xml", data: png(9_000) }] }],
    ["asset data that is not bytes", { ok: true, markdown: "x", assets: [{ mediaType: "image/png", data: "AAAA" }] }],
    ["a polluted reply", JSON.parse('{"ok":true,"markdown":"x","assets":[null]}')],
  ])("refuses %s", (_name, reply) => {
    expect(checkOfficeReply(reply)).toBeNull();
  });

  it("keeps at most 20 assets of at least 8,192 bytes", () => {
    const assets = [png(8_191), ...Array.from({ length: 25 }, () => png(8_192))].map((data) => ({ mediaType: "image/png", data }));
    const result = checkOfficeReply({ ok: true, markdown: "x", assets });
    expect(result?.assets).toHaveLength(20);
    expect(result?.assets.every((a) => a.data.byteLength === 8_192)).toBe(true);
  });
});
