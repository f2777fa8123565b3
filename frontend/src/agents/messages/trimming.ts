import { textSize } from "./sizes";
import { isToolPart, PROVIDER_METADATA, storablePart, toolName, type Part } from "./parts";
import { isCapped, isSummary, LIMITS, summarize } from "./storable";
import { readToolOutput } from "./toolOutput";
import { cutChars, isPlainObject, utf8Size } from "./text";

export const KEPT_PARAM_CHARS = 1_024;
export const LIVE_TAIL_CHARS = 131_072;
const CUT_TEXT_CHARS = 2_048;
const PARAM_KEY = /^[A-Za-z0-9]{1,64}$/;

function leftOutParam(label: string, value: unknown): string {
  const bytes = typeof value === "string" ? utf8Size(value) : utf8Size(JSON.stringify(value) ?? "");
  return `[params.${label}: ${Math.round(bytes / 1024)} KB, left out of this history; send the full value again to reuse it]`;
}

/**
 * An execute call whose long parameter values are replaced by a note saying
 * they were left out. The model's own sent input, kept in the provider
 * metadata, goes too, since it would carry the same values.
 */
export function shortenExecuteParams(part: Part): Part {
  if (!isToolPart(part) || toolName(part) !== "execute" || !isPlainObject(part.input)) return part;
  const params = part.input.params;
  if (!Array.isArray(params)) return part;
  let changed = false;
  const shortened = params.map((param: unknown, position) => {
    if (!isPlainObject(param) || textSize(param.value) <= KEPT_PARAM_CHARS) return param;
    changed = true;
    const key = typeof param.key === "string" && PARAM_KEY.test(param.key) ? param.key : String(position);
    return { ...param, value: leftOutParam(key, param.value) };
  });
  if (!changed) return part;
  const out: Part = { ...part, input: { ...part.input, params: shortened } };
  for (const name of PROVIDER_METADATA) {
    const meta = out[name];
    if (!isPlainObject(meta) || !isPlainObject(meta.zentrova) || !("input" in meta.zentrova)) continue;
    const { input: _sent, ...ours } = meta.zentrova;
    const rest = { ...meta };
    if (Object.keys(ours).length > 0) rest.zentrova = ours;
    else delete rest.zentrova;
    out[name] = rest;
  }
  return out;
}

function cutText(text: string): string {
  return `${cutChars(text, CUT_TEXT_CHARS)}...`;
}

/** The next smaller form of a part, or undefined when it has none. */
function shrink(part: Part): Part | undefined {
  if (isToolPart(part) && part.output !== undefined) {
    const output = part.output;
    if (isCapped(output)) {
      if (output.preview.length <= LIMITS.preview) return undefined;
      return { ...part, output: { ...output, preview: cutChars(output.preview, LIMITS.preview) } };
    }
    if (isSummary(output)) return undefined;
    return { ...part, output: summarize(output, readToolOutput(output)) };
  }
  if (part.type === "text" && typeof part.text === "string" && part.text.length > CUT_TEXT_CHARS) {
    return { ...part, text: cutText(part.text), truncated: true };
  }
  if (part.type === "data-notification" && isPlainObject(part.data)) {
    const text = part.data.text;
    if (typeof text === "string" && text.length > CUT_TEXT_CHARS) {
      return { ...part, data: { ...part.data, text: cutText(text), clipped: true } };
    }
  }
  return undefined;
}

/** JSON length of a list of parts, from their cached sizes. */
function listSize(parts: readonly Part[]): number {
  let size = 2 + Math.max(0, parts.length - 1);
  for (const p of parts) size += textSize(p);
  return size;
}

/** Cuts the largest parts first until the list (plus `overhead`) fits in `limit` characters. */
function trimParts(input: readonly Part[], limit: number, overhead: number): Part[] {
  const parts = input.map(shortenExecuteParams);
  let size = overhead + listSize(parts);
  const spent = new Set<number>();
  while (size > limit) {
    let largest = -1;
    for (let i = 0; i < parts.length; i++) {
      if (!spent.has(i) && (largest < 0 || textSize(parts[i]) > textSize(parts[largest]))) largest = i;
    }
    if (largest < 0) break;
    const smaller = shrink(parts[largest]!);
    // A cut text still exceeds the cut length by its "...", so a form that
    // is no smaller ends the cutting of that part.
    if (smaller === undefined || textSize(smaller) >= textSize(parts[largest])) {
      spent.add(largest);
      continue;
    }
    size += textSize(smaller) - textSize(parts[largest]);
    parts[largest] = smaller;
  }
  return parts;
}

export interface TrimmableMessage {
  parts: readonly unknown[];
}

/**
 * The message cut down to at most `limit` characters of JSON, largest parts
 * first: tool outputs give way to their summaries, long texts and
 * notifications are cut. What cannot be cut stays, so the result may still
 * be larger.
 */
export function trimMessage<M extends TrimmableMessage>(message: M, limit: number): M {
  const overhead = textSize({ ...message, parts: [] }) - 2;
  const parts = trimParts(message.parts as Part[], limit, overhead);
  return parts.every((p, i) => p === message.parts[i]) ? message : { ...message, parts };
}

/**
 * The unsealed end of a running reply in the form sent while it grows:
 * storable, trimmed, and when still too large, long reasoning cut and the
 * largest other parts left out.
 */
export function liveTail(parts: readonly unknown[], limit: number = LIVE_TAIL_CHARS): Part[] {
  const trimmed = trimParts(parts.map((p) => storablePart(p)), limit, 0);
  let size = listSize(trimmed);
  if (size <= limit) return trimmed;
  const order = trimmed.map((_, i) => i).sort((a, b) => textSize(trimmed[b]) - textSize(trimmed[a]));
  const kept: Array<Part | undefined> = [...trimmed];
  for (const i of order) {
    if (size <= limit) break;
    const part = trimmed[i]!;
    const before = textSize(part);
    if (part.type === "reasoning" && typeof part.text === "string" && part.text.length > CUT_TEXT_CHARS) {
      const cut: Part = { ...part, text: cutText(part.text), truncated: true };
      for (const name of PROVIDER_METADATA) delete cut[name];
      kept[i] = cut;
      size += textSize(cut) - before;
    } else {
      kept[i] = undefined;
      size -= before + 1;
    }
  }
  return kept.filter((p): p is Part => p !== undefined);
}
