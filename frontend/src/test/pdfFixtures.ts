// PDF files made in the test with pdf-lib, so each fixture shows exactly what it is about.
import { PDFDocument, PDFName, PDFRef, PDFString, StandardFonts, degrees, rgb } from "pdf-lib";

export interface FixtureText {
  text: string;
  x: number;
  /** Baseline, PDF user space (y upwards). */
  y: number;
  size?: number;
  /** Counter-clockwise in PDF user space, as pdf-lib takes it. */
  rotate?: number;
}

export interface FixturePage {
  width?: number;
  height?: number;
  /** The page's /Rotate. */
  rotation?: number;
  texts?: FixtureText[];
  /** Images drawn as [x, y, width, height] in user space; a grey PNG each. */
  images?: [number, number, number, number][];
  /** Shapes the page with a crop box smaller than its media box. */
  cropBox?: [number, number, number, number];
}

export async function makePdf(pages: FixturePage[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const png = pages.some((p) => p.images?.length) ? await doc.embedPng(greyPng()) : null;
  for (const spec of pages) {
    const page = doc.addPage([spec.width ?? 612, spec.height ?? 792]);
    if (spec.rotation) page.setRotation(degrees(spec.rotation));
    if (spec.cropBox) page.setCropBox(...spec.cropBox);
    for (const [x, y, width, height] of spec.images ?? []) page.drawImage(png!, { x, y, width, height });
    for (const t of spec.texts ?? []) {
      page.drawText(t.text, { x: t.x, y: t.y, size: t.size ?? 12, font, color: rgb(0, 0, 0), rotate: degrees(t.rotate ?? 0) });
    }
  }
  return doc.save({ addDefaultPage: false });
}

/** Lines of body text filling the middle of a page. */
export function bodyLines(count: number, text = "The quick brown fox jumps over the lazy dog"): FixtureText[] {
  return Array.from({ length: count }, (_, i) => ({ text, x: 100, y: 600 - i * 16 }));
}

/** A form XObject for `contentPdf`: its content, its /Matrix and the forms it draws by name. */
export interface FixtureForm {
  content: string;
  matrix?: number[];
  forms?: Record<string, FixtureForm>;
}

/**
 * One page whose content stream is written out by hand. Every content (the page's and each form's) can draw
 * the 2 x 2 grey image XObject "/Im" and the forms named in its `forms`.
 */
export async function contentPdf(
  content: string,
  opts: {
    forms?: Record<string, FixtureForm>;
    size?: [number, number];
    cropBox?: [number, number, number, number];
    /** The page's fonts by resource name. */
    fonts?: Record<string, "japanese" | "japanese-vertical">;
  } = {},
): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const ctx = doc.context;
  const bytes = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);
  const image = ctx.register(
    ctx.stream(new Uint8Array([96, 96, 96, 96]), {
      Type: "XObject",
      Subtype: "Image",
      Width: 2,
      Height: 2,
      ColorSpace: "DeviceGray",
      BitsPerComponent: 8,
    }),
  );
  const [width, height] = opts.size ?? [612, 792];
  const resources = (forms: Record<string, FixtureForm> = {}) => {
    const xobjects: Record<string, PDFRef> = { Im: image };
    for (const [name, form] of Object.entries(forms)) {
      xobjects[name] = ctx.register(
        ctx.stream(bytes(form.content), {
          Type: "XObject",
          Subtype: "Form",
          BBox: [0, 0, width, height],
          ...(form.matrix ? { Matrix: form.matrix } : {}),
          Resources: resources(form.forms),
        }),
      );
    }
    return ctx.obj({ XObject: xobjects });
  };
  const page = doc.addPage([width, height]);
  if (opts.cropBox) page.setCropBox(...opts.cropBox);
  const pageResources = resources(opts.forms);
  if (opts.fonts) {
    const fonts: Record<string, PDFRef> = {};
    for (const [name, kind] of Object.entries(opts.fonts)) fonts[name] = ctx.register(japaneseFont(kind === "japanese-vertical"));
    pageResources.set(PDFName.of("Font"), ctx.obj(fonts));
  }
  page.node.set(PDFName.of("Resources"), pageResources);
  page.node.set(PDFName.of("Contents"), ctx.register(ctx.stream(bytes(content))));
  return doc.save({ addDefaultPage: false });

  // A font left to the reader, named by Adobe's Japanese character collection: its codes are UCS-2 and
  // only a predefined character map turns them into glyphs and text.
  function japaneseFont(vertical: boolean) {
    const descriptor = ctx.obj({
      Type: "FontDescriptor",
      FontName: "KozMinPr6N-Regular",
      Flags: 4,
      FontBBox: [0, -120, 1000, 880],
      ItalicAngle: 0,
      Ascent: 880,
      Descent: -120,
      CapHeight: 700,
      StemV: 80,
    });
    const systemInfo = ctx.obj({ Registry: PDFString.of("Adobe"), Ordering: PDFString.of("Japan1"), Supplement: 6 });
    const cidFont = ctx.obj({
      Type: "Font",
      Subtype: "CIDFontType0",
      BaseFont: "KozMinPr6N-Regular",
      CIDSystemInfo: systemInfo,
      FontDescriptor: ctx.register(descriptor),
      DW: 1000,
    });
    return ctx.obj({
      Type: "Font",
      Subtype: "Type0",
      BaseFont: "KozMinPr6N-Regular",
      Encoding: vertical ? "UniJIS-UCS2-V" : "UniJIS-UCS2-H",
      DescendantFonts: [ctx.register(cidFont)],
    });
  }
}

// A 2 x 2 grey PNG, stored (not compressed) so no encoder is needed.
function greyPng(): Uint8Array {
  return Uint8Array.from(
    atob(
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4nGNoaGhgYGAAAAQEAQHtCfpRAAAAAElFTkSuQmCC",
    ),
    (c) => c.charCodeAt(0),
  );
}
