import { isPlainObject } from "../messages/text";
import type { MediaResult } from "../messages/toolOutput";

const LABEL = /^([A-Z])(\d+)$/;

/** The next free label letter of a conversation, from the labels in its earlier tool results. */
export function nextLabelLetter(earlier: readonly unknown[]): string {
  let highest = -1;
  const visit = (v: unknown, depth: number): void => {
    if (depth > 8) return;
    if (Array.isArray(v)) for (const x of v) visit(x, depth + 1);
    else if (isPlainObject(v)) {
      const m = typeof v.label === "string" ? LABEL.exec(v.label) : null;
      if (m) highest = Math.max(highest, m[1]!.charCodeAt(0) - 65);
      for (const x of Object.values(v)) visit(x, depth + 1);
    }
  };
  for (const e of earlier) visit(e, 0);
  return String.fromCharCode(65 + Math.min(25, highest + 1));
}

/** An execute result's queries, or a corpus search with a total, labelled with the next letter. */
export function labelResult(tool: string, result: unknown, earlier: readonly unknown[]): unknown {
  if (!isPlainObject(result)) return result;
  if (tool === "execute" && Array.isArray(result.queries) && result.queries.length > 0) {
    const letter = nextLabelLetter(earlier);
    return { ...result, queries: result.queries.map((q, i) => (isPlainObject(q) ? { ...q, label: `${letter}${i + 1}` } : q)) };
  }
  if (tool === "search" && typeof result.total === "number") return { ...result, label: `${nextLabelLetter(earlier)}1` };
  return result;
}

/** A cloud result carrying MCP content blocks, as a media result: each image labelled by the text before it. */
export function fromBlocks(result: unknown): unknown {
  if (!isPlainObject(result) || !Array.isArray(result.blocks)) return result;
  const parts: MediaResult["parts"] = [];
  const texts: string[] = [];
  let lastText: string | undefined;
  for (const block of result.blocks) {
    if (!isPlainObject(block)) continue;
    if (block.type === "text" && typeof block.text === "string") {
      texts.push(block.text);
      lastText = block.text;
    } else if (block.type === "image" && typeof block.data === "string") {
      parts.push({ mediaType: typeof block.mimeType === "string" ? block.mimeType : "image/png", data: block.data, ...(lastText ? { label: lastText } : {}) });
      lastText = undefined;
    }
  }
  const { blocks: _b, ...rest } = result;
  const value = Object.keys(rest).length > 0 ? { ...rest, text: texts.join("\n") } : texts.join("\n");
  return { kind: "tool-media", value, parts } satisfies MediaResult;
}
