// Which reference sign each label of a drawing shows. A label's glyph
// readings are costs per class; a sign of the description is a reading the
// label can take at the sum of its glyphs' costs for that sign's characters.
// The cheapest sign wins when it is cheap enough per glyph; a reading of the
// figure reader that is exactly a sign settles the label as that sign.
import { normaliseSign } from "./referenceSigns";
import type { ClassCost } from "./types";

/** What matching needs of a label: its box and each glyph's readings. */
export interface ReadLabel {
  box: readonly [number, number, number, number];
  glyphs: readonly { top: readonly ClassCost[]; mark?: string | null }[];
}

export interface MatchedLabel {
  box: [number, number, number, number];
  sign: string;
  /** The mean cost per glyph of reading the label as the sign. */
  cost: number;
}

/** The cost of a class the glyph's readings do not keep. */
const MISSING = 9;
/** A letter read in the other case (o/O, s/S, c/C look alike when small). */
const CASE_COST = 0.7;
/** The most a glyph may cost on average for the label to count as the sign. */
export const ACCEPT_COST = 2.5;

function glyphCost(top: readonly ClassCost[], want: string): number {
  let best = MISSING;
  for (const [cls, cost] of top) {
    if (cls === want) best = Math.min(best, cost);
    else if (cls.toLowerCase() === want.toLowerCase() && /\p{L}/u.test(want)) best = Math.min(best, cost + CASE_COST);
  }
  return best;
}

// A sign as the label's glyphs would spell it: one character per glyph; a
// range such as "40-44" is never a single label.
const spelled = (sign: string) => [...normaliseSign(sign)];

/** The mean per-glyph cost of reading a label as a sign, or Infinity when the lengths differ. */
export function readingCost(label: ReadLabel, sign: string): number {
  const chars = spelled(sign);
  if (chars.length !== label.glyphs.length || chars.length === 0) return Infinity;
  let total = 0;
  chars.forEach((want, i) => {
    const glyph = label.glyphs[i];
    total += glyph.mark ? (glyph.mark === want ? 0 : MISSING) : glyphCost(glyph.top, want);
  });
  return total / chars.length;
}

const area = (b: readonly number[]) => Math.max(0, b[2] - b[0]) * Math.max(0, b[3] - b[1]);
function overlaps(a: readonly number[], b: readonly number[]): boolean {
  const inter = area([Math.max(a[0], b[0]), Math.max(a[1], b[1]), Math.min(a[2], b[2]), Math.min(a[3], b[3])]);
  return inter > 0 && inter >= 0.5 * Math.min(area(a), area(b));
}

/**
 * The signs the labels show. Variants of one label (split or joined with a
 * stroke) overlap; of overlapping matches the cheapest stays. `readings` are
 * the figure reader's texts per label, when it read them.
 */
export function matchLabels(labels: readonly ReadLabel[], signs: Iterable<string>, readings?: readonly (string | null)[]): MatchedLabel[] {
  const known = [...new Set([...signs].map(normaliseSign))];
  const knownSet = new Set(known);
  const found: MatchedLabel[] = [];
  labels.forEach((label, i) => {
    const read = readings?.[i];
    const reading = typeof read === "string" ? normaliseSign(read.trim()) : null;
    if (reading && knownSet.has(reading)) {
      found.push({ box: [...label.box] as MatchedLabel["box"], sign: reading, cost: 0 });
      return;
    }
    let best: { sign: string; cost: number } | null = null;
    for (const sign of known) {
      const cost = readingCost(label, sign);
      if (cost < (best?.cost ?? Infinity)) best = { sign, cost };
    }
    if (best && best.cost <= ACCEPT_COST) found.push({ box: [...label.box] as MatchedLabel["box"], ...best });
  });
  found.sort((a, b) => a.cost - b.cost);
  const kept: MatchedLabel[] = [];
  for (const match of found) if (!kept.some((k) => overlaps(k.box, match.box))) kept.push(match);
  return kept;
}
