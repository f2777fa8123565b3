import { isPlainObject } from "../messages/text";

/** The 53-bit cyrb53 hash of a string. */
export function cyrb53(text: string, seed = 0): number {
  let h1 = 0xdeadbeef ^ seed;
  let h2 = 0x41c6ce57 ^ seed;
  for (let i = 0; i < text.length; i++) {
    const ch = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ ch, 2654435761);
    h2 = Math.imul(h2 ^ ch, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507);
  h1 ^= Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507);
  h2 ^= Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

/** Two cyrb53 hashes of the text (seeds 0 and 2654435769), 14 hex digits each. */
export function textHash(text: string): string {
  const hex = (n: number) => n.toString(16).padStart(14, "0");
  return hex(cyrb53(text, 0)) + hex(cyrb53(text, 2654435769));
}

export interface MediaFrom {
  toolCallId: string;
  index: number;
}

/** How the history was cut for a reply; the data of a "data-prefix" part. */
export interface WindowMark {
  v: 3;
  call: string;
  key: string;
  windowStart?: string;
  trimBefore?: string;
  mediaFrom?: MediaFrom;
  inline?: Record<string, string>;
  truncated?: true;
  reset?: true;
}

export interface KeyInput {
  system: string;
  /** The tools in the form sent to the model. */
  tools: unknown;
  windowStart?: string;
  trimLimit: number;
  mediaFrom?: MediaFrom;
  listable: boolean;
  scope?: string;
}

/** The hash of everything that makes a request prefix reusable. */
export function markKey(input: KeyInput): string {
  const values = [input.system, input.tools, input.windowStart ?? null, input.trimLimit, input.mediaFrom ?? null, input.listable, input.scope ?? null];
  let text: string;
  try {
    text = JSON.stringify(values) ?? "";
  } catch {
    text = "";
  }
  return textHash(text);
}

/** A call id: the time in base 36. */
export const callId = (now = Date.now()): string => now.toString(36);

export function readMark(data: unknown): WindowMark | undefined {
  if (!isPlainObject(data) || data.v !== 3 || typeof data.key !== "string") return undefined;
  return data as unknown as WindowMark;
}
