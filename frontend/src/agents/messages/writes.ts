import { byteSize, textSize } from "./sizes";
import { isToolPart, type Part } from "./parts";
import { isPlainObject } from "./text";

const COUNTED_PER_FIELD = 163_840;
const CHARS_PER_TOKEN = 4;
export const BATCH_BYTES = 262_144;

/** Tokens a reply produced, estimated from its characters. */
export function producedCount(parts: readonly unknown[]): number {
  let chars = 0;
  for (const part of parts) {
    if (!isPlainObject(part)) continue;
    const p = part as Part;
    if ((p.type === "text" || p.type === "reasoning") && typeof p.text === "string") chars += p.text.length;
    else if (isToolPart(p)) {
      for (const field of [p.input, p.output, p.errorText]) {
        if (field !== undefined) chars += Math.min(textSize(field), COUNTED_PER_FIELD);
      }
    }
  }
  return Math.round(chars / CHARS_PER_TOKEN);
}

/**
 * Groups parts into writes whose JSON array (2 bytes of brackets, each part
 * and its comma) stays within the batch size; a part larger than that is
 * written alone.
 */
export function writeBatches<T>(parts: readonly T[]): T[][] {
  const batches: T[][] = [];
  let current: T[] = [];
  let size = 2;
  for (const part of parts) {
    const bytes = byteSize(part) + 1;
    if (current.length > 0 && size + bytes > BATCH_BYTES) {
      batches.push(current);
      current = [];
      size = 2;
    }
    current.push(part);
    size += bytes;
  }
  if (current.length > 0) batches.push(current);
  return batches;
}

export interface StoredRow {
  message: string;
  role: string;
  parts: unknown[];
  metadata?: unknown;
  index?: number;
}

export interface JoinedMessage {
  id: string;
  role: string;
  parts: unknown[];
  metadata?: unknown;
}

/** Rows of parts back into messages: consecutive rows of one message and role join. */
export function joinRows(rows: readonly StoredRow[]): JoinedMessage[] {
  const messages: JoinedMessage[] = [];
  for (const row of rows) {
    const last = messages[messages.length - 1];
    const parts = Array.isArray(row.parts) ? row.parts : [];
    if (last !== undefined && last.id === row.message && last.role === row.role) {
      last.parts.push(...parts);
      if (last.metadata === undefined && row.metadata !== undefined) last.metadata = row.metadata;
      continue;
    }
    const message: JoinedMessage = { id: row.message, role: row.role, parts: [...parts] };
    if (row.metadata !== undefined) message.metadata = row.metadata;
    messages.push(message);
  }
  return messages;
}
