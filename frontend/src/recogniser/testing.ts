// Test helpers: the committed TIFF sheets (made by tools/recogniser-fixtures/make.py) and a stand-in classifier.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { IFD } from "utif";
import type { GlyphClassifier } from "./classifier";
import { decodeFirstImage } from "./tiffDecode";

// Vitest runs from the front end's folder.
const FIXTURES = join(process.cwd(), "src/recogniser/fixtures");

export function fixtureBytes(name: string): ArrayBuffer {
  const bytes = readFileSync(join(FIXTURES, name));
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
}

export const decodedFixture = (name: string): IFD => decodeFirstImage(fixtureBytes(name));

/** Reads every glyph as "0" and counts its calls, for tests about the pipeline rather than the reading. */
export function standInClassifier(): GlyphClassifier & { calls: number } {
  const classifier = {
    calls: 0,
    top() {
      classifier.calls++;
      return [["0", 0.105] as [string, number]];
    },
  };
  return classifier;
}
