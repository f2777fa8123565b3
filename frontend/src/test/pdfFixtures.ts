// PDF files made in the test with pdf-lib, so each fixture shows exactly what it is about.
import { PDFDocument, StandardFonts, degrees, rgb } from "pdf-lib";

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
  return doc.save();
}

/** Lines of body text filling the middle of a page. */
export function bodyLines(count: number, text = "The quick brown fox jumps over the lazy dog"): FixtureText[] {
  return Array.from({ length: count }, (_, i) => ({ text, x: 100, y: 600 - i * 16 }));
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
