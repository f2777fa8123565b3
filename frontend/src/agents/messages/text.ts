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

/**
 * Bytes of the character at `i` inside a JSON string; a surrogate pair is one
 * character of 4 bytes (the caller steps over both halves when it sees 4).
 */
function escapedAt(s: string, i: number): number {
  const c = s.charCodeAt(i);
  if (c < 0x80) {
    if (c === 0x22 || c === 0x5c) return 2;
    if (c < 0x20) return c >= 8 && c <= 13 && c !== 11 ? 2 : 6;
    return 1;
  }
  if (c < 0x800) return 2;
  if (isHigh(c)) return isLow(s.charCodeAt(i + 1)) ? 4 : 6;
  if (isLow(c)) return 6;
  return 3;
}

/**
 * The bytes `s` takes inside a JSON text, quotes excluded: what JSON.stringify
 * writes, encoded as UTF-8.
 */
export function escapedSize(s: string): number {
  if (s.search(NOT_PLAIN_ASCII) < 0) return s.length;
  // The native escaper and encoder beat a character loop by far on long texts.
  return encodedSize(JSON.stringify(s)) - 2;
}

let scratch = new Uint8Array(0);
const encoder = typeof TextEncoder === "function" ? new TextEncoder() : undefined;

/** UTF-8 length of a well-formed text such as JSON.stringify's output. */
function encodedSize(s: string): number {
  if (encoder === undefined) return utf8Size(s);
  if (scratch.length < s.length * 3) scratch = new Uint8Array(s.length * 3);
  return encoder.encodeInto(s, scratch).written;
}

/** The longest prefix of `s` whose escaped size is at most `max`. */
export function cutEscapedBytes(s: string, max: number): string {
  const head = s.slice(0, Math.max(0, max) + 1);
  const first = head.search(NOT_PLAIN_ASCII);
  if (first < 0 || first >= max) return head.slice(0, Math.max(0, max));
  let bytes = first;
  let i = first;
  while (i < head.length) {
    const b = escapedAt(head, i);
    if (bytes + b > max) break;
    bytes += b;
    i += b === 4 ? 2 : 1;
  }
  return head.slice(0, i);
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

/** Characters of `s` once JSON-escaped, quotes excluded. */
export const jsonChars = (s: string): number => JSON.stringify(s).length - 2;

/**
 * The longest prefix of `s` whose JSON-escaped form is at most `max`
 * characters, for fitting a preview into a summary of bounded JSON length.
 */
export function cutJsonChars(s: string, max: number): string {
  return fitJsonChars(s, max).text;
}

/** cutJsonChars with the escaped length of what it keeps. */
export function fitJsonChars(s: string, max: number): { text: string; chars: number } {
  const limit = Math.max(0, max);
  const cut = cutChars(s, limit);
  const over = jsonChars(cut) - limit;
  if (over <= 0) {
    if (over === 0 || cut.length >= s.length) return { text: cut, chars: limit + over };
    const more = cutJsonCharsByLoop(s.slice(cut.length, cut.length - over + 1), -over);
    return { text: s.slice(0, cut.length + more.text.length), chars: limit + over + more.chars };
  }
  // Every character takes at least one, so dropping `over` of them always
  // fits; escaping is per character, so the dropped tail's own length tells
  // how much of it can come back.
  const kept = cutChars(cut, cut.length - over);
  const dropped = cut.slice(kept.length);
  const droppedChars = jsonChars(dropped);
  const back = cutJsonCharsByLoop(dropped, droppedChars - over);
  // A slice of the source rather than a concatenation: regular expressions
  // and encoders would otherwise copy the joined text first.
  return { text: s.slice(0, kept.length + back.text.length), chars: limit + over - droppedChars + back.chars };
}

function cutJsonCharsByLoop(s: string, max: number): { text: string; chars: number } {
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
    } else if (isHigh(c) || isLow(c)) n = 6;
    if (chars + n > max) break;
    chars += n;
    i += u;
  }
  return { text: s.slice(0, i), chars };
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
