// Cuts and measures of strings shared by the storable form, trimming and the
// prompt sections. Lengths are UTF-16 code units, the unit of a JS string and
// of JSON.stringify's length; no cut ever leaves half of a surrogate pair.

const isHigh = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLow = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/** The first `max` code units of `s`, one fewer when that would split a pair. */
export function cutChars(s: string, max: number): string {
  if (s.length <= max) return s;
  let end = Math.max(0, max);
  if (end > 0 && isHigh(s.charCodeAt(end - 1)) && isLow(s.charCodeAt(end))) end -= 1;
  return s.slice(0, end);
}

type WellFormedString = string & { isWellFormed?: () => boolean; toWellFormed?: () => string };
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** `s` with every unpaired surrogate replaced by U+FFFD. */
export function wellFormed(s: string): string {
  const w = s as WellFormedString;
  if (typeof w.isWellFormed === "function" && typeof w.toWellFormed === "function") {
    return w.isWellFormed() ? s : w.toWellFormed();
  }
  return s.replace(LONE_SURROGATE, "\ufffd");
}

// Everything outside this class costs more than one byte inside a JSON string.
const NOT_PLAIN_ASCII = /[^\x20\x21\x23-\x5b\x5d-\x7e]/;

/** Bytes of the code unit at `i` inside a JSON string (a pair counts as one step of 4). */
function escapedStep(s: string, i: number): [bytes: number, units: number] {
  const c = s.charCodeAt(i);
  if (c < 0x80) {
    if (c === 0x22 || c === 0x5c) return [2, 1];
    if (c < 0x20) return [c >= 8 && c <= 13 && c !== 11 ? 2 : 6, 1];
    return [1, 1];
  }
  if (c < 0x800) return [2, 1];
  if (isHigh(c)) return isLow(s.charCodeAt(i + 1)) ? [4, 2] : [6, 1];
  if (isLow(c)) return [6, 1];
  return [3, 1];
}

/**
 * The bytes `s` takes inside a JSON text, quotes excluded: what JSON.stringify
 * writes, encoded as UTF-8.
 */
export function escapedSize(s: string): number {
  const first = s.search(NOT_PLAIN_ASCII);
  if (first < 0) return s.length;
  let bytes = first;
  for (let i = first; i < s.length; ) {
    const [b, u] = escapedStep(s, i);
    bytes += b;
    i += u;
  }
  return bytes;
}

/** The longest prefix of `s` whose escaped size is at most `max`. */
export function cutEscapedBytes(s: string, max: number): string {
  if (s.length <= max && escapedSize(s) <= max) return s;
  let bytes = 0;
  let i = 0;
  while (i < s.length) {
    const [b, u] = escapedStep(s, i);
    if (bytes + b > max) break;
    bytes += b;
    i += u;
  }
  return s.slice(0, i);
}

/** UTF-8 length of `s` (an unpaired surrogate is written as U+FFFD, 3 bytes). */
export function utf8Size(s: string): number {
  let bytes = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (isHigh(c) && isLow(s.charCodeAt(i + 1))) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/** The longest prefix of `s` that fits in `max` UTF-8 bytes. */
export function cutUtf8Bytes(s: string, max: number): string {
  if (s.length * 3 <= max) return s;
  let bytes = 0;
  let i = 0;
  while (i < s.length) {
    const c = s.charCodeAt(i);
    const pair = isHigh(c) && isLow(s.charCodeAt(i + 1));
    const b = c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
    if (bytes + b > max) break;
    bytes += b;
    i += pair ? 2 : 1;
  }
  return s.slice(0, i);
}

/**
 * The longest prefix of `s` whose JSON-escaped form is at most `max`
 * characters, for fitting a preview into a summary of bounded JSON length.
 */
export function cutJsonChars(s: string, max: number): string {
  let chars = 0;
  let i = 0;
  while (i < s.length) {
    const c = s.charCodeAt(i);
    let n = 1;
    let u = 1;
    if (c === 0x22 || c === 0x5c) n = 2;
    else if (c < 0x20) n = c >= 8 && c <= 13 && c !== 11 ? 2 : 6;
    else if (isHigh(c) && isLow(s.charCodeAt(i + 1))) {
      n = 2;
      u = 2;
    }
    if (chars + n > max) break;
    chars += n;
    i += u;
  }
  return s.slice(0, i);
}

/** White space runs become one blank; the ends are trimmed. */
export function collapseSpace(s: string): string {
  return s.replace(/\s+/gu, " ").trim();
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  if (typeof v !== "object" || v === null) return false;
  try {
    return Object.getPrototypeOf(v) === Object.prototype;
  } catch {
    return false;
  }
}
