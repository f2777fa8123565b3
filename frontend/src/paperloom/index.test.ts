import { Document, HeadingLevel, ImageRun, Packer, Paragraph } from "docx";
import { deflateSync, strToU8, zipSync } from "fflate";
import { describe, expect, it } from "vitest";
import { fixture } from "./testing";
import { formatFromBytes, MAX_ELEMENTS, MAX_INFLATED_BYTES, toMarkdownBytes } from ".";
import { FORMATS } from "./types";

const markdownOf = async (bytes: Uint8Array, format: string, opts = {}) => {
  const result = await toMarkdownBytes(bytes, format, opts);
  if (!result.ok) throw new Error(result.error);
  return result;
};

/** A ZIP whose central directory lists `copies` entries that all point at one deflated entry. */
function overlappingZip(size: number, copies: number): Uint8Array {
  const data = deflateSync(new Uint8Array(size), { level: 9 });
  const name = strToU8("word/document.xml");
  const local = new Uint8Array(30 + name.length + data.length);
  const lv = new DataView(local.buffer);
  lv.setUint32(0, 0x04034b50, true);
  lv.setUint16(8, 8, true);
  lv.setUint32(18, data.length, true);
  lv.setUint32(22, size, true);
  lv.setUint16(26, name.length, true);
  local.set(name, 30);
  local.set(data, 30 + name.length);
  const entry = (k: number) => {
    const n = strToU8(`word/part${k}.xml`);
    const c = new Uint8Array(46 + n.length);
    const v = new DataView(c.buffer);
    v.setUint32(0, 0x02014b50, true);
    v.setUint16(10, 8, true);
    v.setUint32(20, data.length, true);
    v.setUint32(24, size, true);
    v.setUint16(28, n.length, true);
    v.setUint32(42, 0, true);
    c.set(n, 46);
    return c;
  };
  const central = Array.from({ length: copies }, (_, k) => entry(k));
  const centralSize = central.reduce((s, c) => s + c.length, 0);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, copies, true);
  ev.setUint16(10, copies, true);
  ev.setUint32(12, centralSize, true);
  ev.setUint32(16, local.length, true);
  const out = new Uint8Array(local.length + centralSize + 22);
  out.set(local, 0);
  let at = local.length;
  for (const c of central) {
    out.set(c, at);
    at += c.length;
  }
  out.set(end, at);
  return out;
}

describe("inflation budget", () => {
  it("gives no result for a small archive that expands past the limit, before any library unpacks it", async () => {
    // 30 listings of one 1 MB entry: a few KB on disk, 30 MB inflated against a budget of 8 MB. The
    // budget is lowered so the test inflates little; the shipped limit is checked below.
    const bomb = overlappingZip(1024 * 1024, 30);
    expect(bomb.length).toBeLessThan(64 * 1024);
    // mammoth and xlsx unpack archives themselves; both are stopped by the measuring pass.
    for (const format of ["docx", "xlsx"]) {
      expect(await toMarkdownBytes(bomb, format, { maxInflatedBytes: 8 * 1024 * 1024 })).toMatchObject({ ok: false, code: "too-large" });
    }
    expect(MAX_INFLATED_BYTES).toBe(262_144_000);
  });

  it("counts what each entry really inflates to, not what its header claims", async () => {
    const zip = zipSync({ "[Content_Types].xml": strToU8('<Types><Override ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'), "word/big.bin": new Uint8Array(4 * 1024 * 1024) });
    // Lie in the central directory: claim the big entry is tiny.
    const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    for (let i = 0; i + 4 <= zip.length; i++) if (view.getUint32(i, true) === 0x02014b50) view.setUint32(i + 24, 10, true);
    expect(await toMarkdownBytes(zip, "docx", { maxInflatedBytes: 1024 * 1024 })).toMatchObject({ ok: false, code: "too-large" });
    expect(await toMarkdownBytes(fixture("fixture.docx"), "docx", { maxInflatedBytes: 1024 * 1024 })).toMatchObject({ ok: true });
  });
});

describe("element budget", () => {
  // Many tiny paragraphs stay within every byte limit; the trees the readers build grow with the elements.
  it("refuses a document of more elements than the limit before any tree is built, whatever the reader", async () => {
    const paragraphs = await Packer.toBuffer(new Document({ sections: [{ children: Array.from({ length: 3_000 }, () => new Paragraph("x")) }] }));
    const docx = new Uint8Array(paragraphs);
    expect(await toMarkdownBytes(docx, "docx", { maxElements: 5_000 })).toMatchObject({ ok: false, code: "too-large" });
    const converted = await markdownOf(docx, "docx");
    expect(converted.markdown.split("x").length - 1).toBe(3_000);
    // The readers that build their own trees from the parts count them alike.
    for (const format of ["odt", "pptx", "epub"])
      expect(await toMarkdownBytes(fixture(`fixture.${format}`), format, { maxElements: 20 })).toMatchObject({ ok: false, code: "too-large" });
    for (const format of ["docx", "odt", "pptx", "epub"]) expect(await toMarkdownBytes(fixture(`fixture.${format}`), format)).toMatchObject({ ok: true });
    expect(MAX_ELEMENTS).toBe(200_000);
  });
});

describe("bad input", () => {
  const noise = Uint8Array.from({ length: 4096 }, (_, i) => (i * 2654435761) >>> 24);
  const cases: [string, Uint8Array][] = [
    ["empty bytes", new Uint8Array(0)],
    ["noise", noise],
    ["a ZIP signature and nothing else", Uint8Array.of(0x50, 0x4b, 0x03, 0x04, 0, 0)],
    ["an OLE signature and nothing else", Uint8Array.of(0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, ...new Uint8Array(600))],
    ...["docx", "doc", "odt", "pptx", "ppt", "xlsx", "xls", "epub", "rtf"].map((ext): [string, Uint8Array] => {
      const whole = fixture(`fixture.${ext}`);
      return [`the first half of fixture.${ext}`, whole.slice(0, whole.length >> 1)];
    }),
  ];

  it.each(cases)("%s answers a value for every format, never an exception", async (_name, bytes) => {
    for (const format of [...FORMATS, "auto", "", "__proto__"]) {
      const result = await toMarkdownBytes(bytes, format);
      if (result.ok) expect(typeof result.markdown).toBe("string");
      else expect(result.error).toMatch(/^(This document format is not supported|The document could not be read|The document expands beyond the size limit|The document is protected by a password)\.$/);
    }
  });

  it("refuses what it cannot convert with a clear reason", async () => {
    expect(await toMarkdownBytes(new TextEncoder().encode("%PDF-1.4\n"), "pdf")).toMatchObject({ ok: false, code: "unsupported" });
    expect(await toMarkdownBytes(new TextEncoder().encode("plain"), "auto")).toMatchObject({ ok: false, code: "unsupported" });
    expect(await toMarkdownBytes("text" as unknown as Uint8Array, "csv")).toMatchObject({ ok: false, code: "unreadable" });
    const locked = zipSync({ mimetype: [strToU8("application/vnd.oasis.opendocument.text"), { level: 0 }], "content.xml": strToU8("<x/>") });
    const view = new DataView(locked.buffer);
    for (let i = 0; i + 4 <= locked.length; i++) if (view.getUint32(i, true) === 0x02014b50) view.setUint16(i + 8, 1, true);
    expect(await toMarkdownBytes(locked, "odt")).toMatchObject({ ok: false, code: "encrypted" });
  });
});

describe("detection", () => {
  const zip = (files: Record<string, string>) => zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, strToU8(v)])));
  it.each([
    ["a macro-enabled workbook", zip({ "[Content_Types].xml": '<Types><Override ContentType="application/vnd.ms-excel.sheet.macroEnabled.main+xml"/></Types>' }), "xlsx"],
    ["a binary workbook", zip({ "[Content_Types].xml": '<Types><Override ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/></Types>' }), "xlsx"],
    ["a slide show", zip({ "[Content_Types].xml": '<Types><Override ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml"/></Types>' }), "pptx"],
    ["an e-book", zip({ mimetype: "application/epub+zip" }), "epub"],
    ["an OpenDocument spreadsheet", zip({ mimetype: "application/vnd.oasis.opendocument.spreadsheet" }), "ods"],
    ["a ZIP of anything else", zip({ "readme.txt": "hi" }), "docx"],
    ["rich text", strToU8("{\\rtf1\\ansi hello}"), "rtf"],
  ])("%s", (_name, bytes, format) => {
    expect(formatFromBytes(bytes, "docx")).toBe(format);
  });
});

describe("assets", () => {
  const image = (magic: number[], size: number, seed = 1) => {
    const data = Uint8Array.from({ length: size }, (_, i) => (i * 31 + seed) & 0xff);
    data.set(magic);
    return data;
  };
  const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const JPEG = [0xff, 0xd8, 0xff, 0xe0];
  const GIF = [0x47, 0x49, 0x46, 0x38, 0x39, 0x61];
  const WEBP = [0x52, 0x49, 0x46, 0x46, 0, 0, 0, 0, 0x57, 0x45, 0x42, 0x50];
  const odt = (pictures: Uint8Array[]) =>
    zipSync({
      mimetype: [strToU8("application/vnd.oasis.opendocument.text"), { level: 0 }],
      "content.xml": strToU8(
        `<office:document-content xmlns:office="o" xmlns:text="t" xmlns:draw="d" xmlns:xlink="x"><office:body><office:text>` +
          pictures.map((_, k) => `<text:p>Figure ${k}<draw:frame><draw:image xlink:href="Pictures/${k}.bin"/></draw:frame></text:p>`).join("") +
          `</office:text></office:body></office:document-content>`,
      ),
      ...Object.fromEntries(pictures.map((p, k) => [`Pictures/${k}.bin`, p])),
    });

  it("keeps the four web image types of at least 8,192 bytes, typed by their bytes, at most 20", async () => {
    const kept = [image(PNG, 8_192), image(JPEG, 9_000), image(GIF, 10_000), image(WEBP, 12_000)];
    const dropped = [image(PNG, 8_191), strToU8(`<svg xmlns="http://www.w3.org/2000/svg">${" ".repeat(9_000)}</svg>`), image([0x42, 0x4d], 9_000)];
    const result = await markdownOf(odt([...dropped, ...kept]), "odt");
    expect(result.assets.map((a) => [a.mediaType, a.data.length])).toEqual([
      ["image/png", 8_192],
      ["image/jpeg", 9_000],
      ["image/gif", 10_000],
      ["image/webp", 12_000],
    ]);
    expect(result.markdown).toContain("Figure 6");
    const many = await markdownOf(odt(Array.from({ length: 25 }, (_, k) => image(PNG, 8_192, k))), "odt");
    expect(many.assets).toHaveLength(20);
    expect((await markdownOf(odt(kept), "odt", { assets: false })).assets).toEqual([]);
  });

  it("takes pictures out of Word documents through the converter's image hook", async () => {
    const picture = (data: Uint8Array, type: "png" | "jpg") => new ImageRun({ type, data, transformation: { width: 10, height: 10 } });
    const doc = new Document({
      sections: [
        {
          children: [
            new Paragraph({ text: "Drawings", heading: HeadingLevel.HEADING_1 }),
            new Paragraph({ children: [picture(image(PNG, 9_000), "png")] }),
            new Paragraph({ children: [picture(image(PNG, 100), "png")] }),
            new Paragraph({ children: [picture(image(JPEG, 20_000), "jpg")] }),
            new Paragraph({ text: "Fig. 1" }),
          ],
        },
      ],
    });
    const bytes = new Uint8Array(await Packer.toBuffer(doc));
    const result = await markdownOf(bytes, "docx");
    expect(result.markdown).toBe("# Drawings\n\nFig. 1\n");
    expect(result.assets.map((a) => [a.mediaType, a.data.length])).toEqual([
      ["image/png", 9_000],
      ["image/jpeg", 20_000],
    ]);
  });

  it("reads slides in the presentation's order, with placeholders, bullets and pictures from the slide's relationships", async () => {
    const rels = (targets: [string, string][]) =>
      `<Relationships>${targets.map(([id, target]) => `<Relationship Id="${id}" Type="t" Target="${target}"/>`).join("")}<Relationship Id="x" Type="t" Target="http://far.away/a.png" TargetMode="External"/></Relationships>`;
    const shape = (ph: string, paragraphs: string) => `<p:sp><p:nvSpPr><p:nvPr>${ph}</p:nvPr></p:nvSpPr><p:txBody>${paragraphs}</p:txBody></p:sp>`;
    const para = (text: string, props = "") => `<a:p>${props}<a:r><a:t>${text}</a:t></a:r></a:p>`;
    const slide = (tree: string) => `<p:sld xmlns:p="p" xmlns:a="a" xmlns:r="r"><p:cSld><p:spTree>${tree}</p:spTree></p:cSld></p:sld>`;
    const deck = zipSync({
      "[Content_Types].xml": strToU8('<Types><Override ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/></Types>'),
      "ppt/presentation.xml": strToU8('<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst><p:sldId id="257" r:id="rB"/><p:sldId id="256" r:id="rA"/></p:sldIdLst></p:presentation>'),
      "ppt/_rels/presentation.xml.rels": strToU8(rels([["rA", "slides/a.xml"], ["rB", "/ppt/slides/b.xml"]])),
      "ppt/slides/b.xml": strToU8(slide(shape('<p:ph type="ctrTitle"/>', para("Opening")) + shape('<p:ph idx="1"/>', para("Plain", '<a:pPr><a:buNone/></a:pPr>') + para("Point") + para("Sub-point", '<a:pPr lvl="1"/>')))),
      "ppt/slides/a.xml": strToU8(slide(shape("", para("Closing note")) + '<p:grpSp><p:pic><p:blipFill><a:blip r:embed="rImg"/></p:blipFill></p:pic><p:pic><p:blipFill><a:blip r:embed="x"/></p:blipFill></p:pic></p:grpSp>')),
      "ppt/slides/_rels/a.xml.rels": strToU8(rels([["rImg", "../media/image1.png"]])),
      "ppt/media/image1.png": image(PNG, 10_000),
    });
    const result = await markdownOf(deck, "pptx");
    expect(result.markdown).toBe("## Opening\n\nPlain\n\n- Point\n  - Sub-point\n\n## Closing note\n");
    expect(result.assets.map((a) => a.data.length)).toEqual([10_000]);
  });

  it("takes pictures out of rich text", async () => {
    const hex = Array.from(image(PNG, 8_200), (b) => b.toString(16).padStart(2, "0")).join("");
    const rtf = `{\\rtf1\\ansi Before{\\*\\shppict{\\pict{\\*\\blipuid 0123456789abcdef}\\pngblip\\picw10\\pich10 ${hex}}}{\\nonshppict{\\pict\\wmetafile8 ${hex}}}after\\par}`;
    const result = await markdownOf(strToU8(rtf), "rtf");
    expect(result.markdown).toBe("Beforeafter\n");
    expect(result.assets).toHaveLength(1);
    expect(result.assets[0].data).toEqual(image(PNG, 8_200));
  });
});

describe("rich text", () => {
  it.each([
    ["code page and Unicode escapes with their fallbacks", "{\\rtf1\\ansi\\ansicpg1252\\uc1 Caf\\'e9 \\u8364? and \\u-3913?x\\par}", "Café € and \uf0b7x\n"],
    ["field instructions are left out, their results kept", '{\\rtf1 See {\\field{\\*\\fldinst HYPERLINK "http://x"}{\\fldrslt the link}} now\\par}', "See the link now\n"],
    ["fonts, colours, styles and headers are not text", "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\header Page}{\\stylesheet{\\s1 heading 1;}}Body\\par}", "Body\n"],
    ["escaped braces and backslashes", "{\\rtf1 a\\{b\\}c\\\\d\\par}", "a{b}c\\d\n"],
    ["outline levels are headings, list paragraphs list items", "{\\rtf1\\pard\\outlinelevel1 Part\\par\\pard\\ls1\\ilvl1{\\listtext \\'95\\tab}Item\\par\\pard Text\\par}", "## Part\n\n  - Item\n\nText\n"],
    ["table cells and rows", "{\\rtf1\\trowd\\cellx1\\cellx2\\intbl A|1\\cell B\\cell\\row\\trowd\\intbl C\\cell D\\cell\\row\\pard After\\par}", "| A\\|1 | B |\n| --- | --- |\n| C | D |\n\nAfter\n"],
    ["an unterminated group still gives its text", "{\\rtf1 Cut off {\\b here", "Cut off here\n"],
  ])("%s", async (_name, rtf, markdown) => {
    expect((await markdownOf(strToU8(rtf), "rtf")).markdown).toBe(markdown);
  });

  it("refuses absurdly deep nesting instead of exhausting the stack", async () => {
    const deep = `{\\rtf1 ${"{".repeat(5_000)}x${"}".repeat(5_000)}}`;
    expect(await toMarkdownBytes(strToU8(deep), "rtf")).toMatchObject({ ok: false, code: "unreadable" });
  });
});

describe("e-books", () => {
  it("reads the spine in order, skips the navigation document and knows HTML's named characters", async () => {
    const chapter = (body: string) => strToU8(`<?xml version="1.0"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml"><head><title>T</title></head><body>${body}</body></html>`);
    const book = zipSync({
      mimetype: [strToU8("application/epub+zip"), { level: 0 }],
      "META-INF/container.xml": strToU8('<container><rootfiles><rootfile full-path="book/package.opf"/></rootfiles></container>'),
      "book/package.opf": strToU8(
        '<package><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
          '<item id="b" href="text/two%20b.xhtml" media-type="application/xhtml+xml"/><item id="a" href="text/one.xhtml" media-type="application/xhtml+xml"/></manifest>' +
          '<spine><itemref idref="nav"/><itemref idref="a"/><itemref idref="b"/><itemref idref="missing"/></spine></package>',
      ),
      "book/nav.xhtml": chapter("<nav><ol><li>Contents</li></ol></nav><p>Navigation</p>"),
      "book/text/one.xhtml": chapter("<h1>One</h1><p>Nuts&nbsp;and&mdash;bolts&unknown;.</p><div><p>Nested</p> loose text</div>"),
      "book/text/two b.xhtml": chapter("<section><h2>Two</h2><ol><li>First<ul><li>Inner</li></ul></li><li>Second</li></ol></section>"),
    });
    expect((await markdownOf(book, "epub")).markdown).toBe("# One\n\nNuts and—bolts.\n\nNested\n\nloose text\n\n## Two\n\n1. First\n  - Inner\n2. Second\n");
  });
});
