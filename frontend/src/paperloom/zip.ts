// A ZIP reader over the central directory that inflates through a budget, so the size of what an archive
// expands to is counted as it is produced rather than trusted from its headers.

import { Inflate } from "fflate";
import type { InflateBudget } from "./budget";
import { Refusal } from "./types";

export interface ZipEntry {
  name: string;
  method: number;
  compressedSize: number;
  localOffset: number;
  encrypted: boolean;
}

const CHUNK = 16_384;
const utf8 = new TextDecoder("utf-8");

export const isZip = (b: Uint8Array) => b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && b[2] === 0x03 && b[3] === 0x04;

function view(bytes: Uint8Array) {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

/** The central directory's entries; an archive without a sound one is unreadable. */
export function zipEntries(bytes: Uint8Array): ZipEntry[] {
  const dv = view(bytes);
  const n = bytes.length;
  let eocd = -1;
  for (let i = n - 22; i >= Math.max(0, n - 22 - 0xffff); i--) {
    if (dv.getUint32(i, true) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Refusal("unreadable");
  const count = dv.getUint16(eocd + 10, true);
  let at = dv.getUint32(eocd + 16, true);
  if (count === 0xffff || at === 0xffffffff) throw new Refusal("unsupported"); // ZIP64: never needed at our file sizes
  const entries: ZipEntry[] = [];
  for (let k = 0; k < count; k++) {
    if (at + 46 > n || dv.getUint32(at, true) !== 0x02014b50) throw new Refusal("unreadable");
    const nameLength = dv.getUint16(at + 28, true);
    const extra = dv.getUint16(at + 30, true);
    const comment = dv.getUint16(at + 32, true);
    if (at + 46 + nameLength > n) throw new Refusal("unreadable");
    entries.push({
      name: utf8.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      method: dv.getUint16(at + 10, true),
      encrypted: (dv.getUint16(at + 8, true) & 1) === 1,
      compressedSize: dv.getUint32(at + 20, true),
      localOffset: dv.getUint32(at + 42, true),
    });
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

/** The entry's bytes, each produced byte taken from the budget and, when given, shown to `look` as it comes. */
export function inflateEntry(bytes: Uint8Array, entry: ZipEntry, budget: InflateBudget, keep = true, look?: (chunk: Uint8Array) => void): Uint8Array {
  if (entry.encrypted) throw new Refusal("encrypted");
  const dv = view(bytes);
  const local = entry.localOffset;
  if (local + 30 > bytes.length || dv.getUint32(local, true) !== 0x04034b50) throw new Refusal("unreadable");
  const start = local + 30 + dv.getUint16(local + 26, true) + dv.getUint16(local + 28, true);
  const end = start + entry.compressedSize;
  if (end > bytes.length) throw new Refusal("unreadable");
  const data = bytes.subarray(start, end);
  if (entry.method === 0) {
    budget.take(data.length);
    look?.(data);
    return keep ? data.slice() : new Uint8Array(0);
  }
  if (entry.method !== 8) throw new Refusal("unsupported");
  const parts: Uint8Array[] = [];
  let total = 0;
  const inflate = new Inflate((chunk) => {
    budget.take(chunk.length);
    look?.(chunk);
    total += chunk.length;
    if (keep) parts.push(chunk);
  });
  try {
    // Small pushes bound how far one step can overshoot the budget (deflate expands at most about 1,032 times, so one push yields at most some 17 MB).
    for (let i = 0; i < data.length; i += CHUNK) inflate.push(data.subarray(i, Math.min(data.length, i + CHUNK)), i + CHUNK >= data.length);
    if (data.length === 0) inflate.push(new Uint8Array(0), true);
  } catch (error) {
    if (error instanceof Refusal) throw error;
    throw new Refusal("unreadable");
  }
  if (!keep) return new Uint8Array(0);
  const out = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

export interface ZipArchive {
  names(): string[];
  /** The entry's bytes, or null when the archive has no such entry. */
  read(name: string): Uint8Array | null;
  text(name: string): string | null;
}

/** An archive whose entries are inflated on first read, all through one budget. */
export function openZip(bytes: Uint8Array, budget: InflateBudget): ZipArchive {
  const entries = new Map<string, ZipEntry>();
  for (const entry of zipEntries(bytes)) if (!entries.has(entry.name)) entries.set(entry.name, entry);
  const cache = new Map<string, Uint8Array>();
  const read = (name: string) => {
    const known = cache.get(name);
    if (known) return known;
    const entry = entries.get(name);
    if (!entry) return null;
    // Every part a reader makes a tree of is markup: its elements count against the document's.
    const data = inflateEntry(bytes, entry, budget, true, isMarkup(name) ? (chunk) => budget.elements.scan(chunk) : undefined);
    cache.set(name, data);
    return data;
  };
  return {
    names: () => [...entries.keys()],
    read,
    text: (name) => {
      const data = read(name);
      return data ? utf8.decode(data) : null;
    },
  };
}

const isMarkup = (name: string) => /\.(xml|rels|x?html?)$/i.test(name);

/**
 * Inflates every entry once without keeping it, so an archive that a library will unpack on its own is known to
 * stay within the budget, its bytes and the elements of its XML parts, before the library sees it.
 */
export function measureZip(bytes: Uint8Array, budget: InflateBudget): void {
  for (const entry of zipEntries(bytes))
    inflateEntry(bytes, entry, budget, false, isMarkup(entry.name) ? (chunk) => budget.elements.scan(chunk) : undefined);
}
