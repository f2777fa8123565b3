import { byteSize, composedTextSize, textSize } from "./sizes";
import {
  cappedOutput,
  EMPTY_SUMMARY,
  isFieldName,
  isVoid,
  LIMITS,
  storableValue,
  summarize,
  UNSTORABLE,
} from "./storable";
import { isMediaResult, readToolOutput } from "./toolOutput";
import { cutEscapedBytes, cutUtf8Bytes, escapedSize, isPlainObject } from "./text";

export const PART_LIMITS = {
  textBytes: 524_288,
  textCutBytes: 524_285,
  partBytes: 786_432,
  errorTextBytes: 16_384,
  dataUrlChars: 163_840,
  names: 1_024,
} as const;

export type Part = Record<string, unknown> & { type?: unknown };

export const PROVIDER_METADATA = ["providerMetadata", "callProviderMetadata", "resultProviderMetadata"] as const;
const PROVIDER_METADATA_SET: ReadonlySet<string> = new Set(PROVIDER_METADATA);

export const DROPPED_PART: Readonly<Part> = Object.freeze({ type: "data-dropped", data: Object.freeze({}) });
export const TOO_LARGE_TOOL_CALL = "This tool call was too large to store.";

export function isToolPart(p: Part): boolean {
  return typeof p.type === "string" && (p.type.startsWith("tool-") || p.type === "dynamic-tool");
}

export function toolName(p: Part): string {
  if (typeof p.toolName === "string") return p.toolName;
  return typeof p.type === "string" && p.type.startsWith("tool-") ? p.type.slice(5) : "";
}

export interface StorableOptions {
  /** The part belongs to the model call being prepared, whose media go inline. */
  keepMedia?: boolean;
  /**
   * The output changed in the step before, so a replacement is a plain
   * summary rather than a capped output.
   */
  outputJustChanged?: boolean;
}

// Parts already made storable with the default options, so that a second
// pass over an unchanged message measures nothing again.
const storedParts = new WeakMap<object, Part>();

/** The form a message part is stored and re-sent in. Never throws. */
export function storablePart(part: unknown, options: StorableOptions = {}): Part {
  const plain = !options.keepMedia && !options.outputJustChanged;
  if (plain && typeof part === "object" && part !== null) {
    const known = storedParts.get(part);
    if (known !== undefined) return known;
  }
  let made: Part;
  try {
    made = makeStorable(part, options);
  } catch {
    made = DROPPED_PART;
  }
  if (plain && typeof part === "object" && part !== null) {
    storedParts.set(part, made);
    if (made !== part) storedParts.set(made, made);
  }
  return made;
}

function tooBig(p: Part): boolean {
  return composedTextSize(p) * 5 > PART_LIMITS.partBytes && byteSize(p) > PART_LIMITS.partBytes;
}

function makeStorable(input: unknown, options: StorableOptions): Part {
  if (!isPlainObject(input) || Object.keys(input).length > LIMITS.objectMembers) return DROPPED_PART;
  let p: Part = input;
  const edit = (changes: Part): void => {
    p = { ...p, ...changes };
  };

  if (isToolPart(p) && p.output !== undefined) {
    let output: unknown = p.output;
    if (!options.keepMedia && isMediaResult(output) && carriesData(output) && textSize(output) > LIMITS.mediaOutputChars) {
      output = {
        ...output,
        parts: output.parts.map((m) => (isPlainObject(m) ? withoutKeys(m, ["data"]) : m)),
        __truncated: true,
      };
    }
    const mediaInline = isMediaResult(output) && carriesData(output);
    if (!mediaInline && textSize(output) > LIMITS.outputChars) output = replacement(output, options);
    if (output !== p.output) edit({ output });
  }

  if (p.type === "file") {
    if (typeof p.key === "string" && p.key !== "") {
      if (p.url !== "") edit({ url: "" });
    } else if (typeof p.url === "string" && p.url.startsWith("data:") && p.url.length > PART_LIMITS.dataUrlChars) {
      edit({ url: "data:truncated", __truncatedDataUrl: true });
    }
  }

  if ((p.type === "text" || p.type === "reasoning") && typeof p.text === "string") {
    if (escapedSize(p.text) > PART_LIMITS.textBytes) {
      edit({ text: `${cutEscapedBytes(p.text, PART_LIMITS.textCutBytes)}...`, truncated: true });
      if (p.type === "reasoning") p = withoutKeys(p, ["providerMetadata"]);
    }
  }

  if (options.keepMedia) return p;

  p = storableMembers(p, options);
  return tooBig(p) ? reduce(p) : p;
}

function carriesData(media: { parts: unknown[] }): boolean {
  return media.parts.some((m) => isPlainObject(m) && typeof m.data === "string" && m.data !== "");
}

function replacement(output: unknown, options: StorableOptions): unknown {
  return options.outputJustChanged ? summarize(output, readToolOutput(output)) : cappedOutput(output);
}

function withoutKeys(p: Record<string, unknown>, names: readonly string[]): Part {
  if (!names.some((n) => n in p)) return p;
  const copy: Part = { ...p };
  for (const n of names) delete copy[n];
  return copy;
}

function storableMembers(p: Part, options: StorableOptions): Part {
  let out: Part | undefined;
  const names = Object.keys(p);
  for (let i = 0; i < names.length; i++) {
    const name = names[i]!;
    const member = p[name];
    let made: unknown;
    if (isVoid(member) || !isFieldName(name)) made = undefined;
    else {
      made = storableValue(member);
      if (made === UNSTORABLE) {
        if (PROVIDER_METADATA_SET.has(name)) made = undefined;
        else if (name === "output") made = replacement(member, options);
        else made = summarize(member);
        if (made !== undefined && storableValue(made) === UNSTORABLE) made = { ...EMPTY_SUMMARY };
      }
    }
    if (out === undefined && made !== member) {
      out = {};
      for (let j = 0; j < i; j++) out[names[j]!] = p[names[j]!];
    }
    if (out !== undefined && made !== undefined) out[name] = made;
  }
  return out ?? p;
}

/** Shrinks a part that is still too large to store in one piece. */
function reduce(part: Part): Part {
  let p = withoutKeys(part, PROVIDER_METADATA);
  const changes: Part = {};
  for (const name of ["input", "rawInput", "data"]) if (p[name] !== undefined) changes[name] = summarize(p[name]);
  if (typeof p.errorText === "string") changes.errorText = cutEscapedBytes(p.errorText, PART_LIMITS.errorTextBytes);
  p = { ...p, ...changes };
  if (tooBig(p) && p.output !== undefined) p = { ...p, output: summarize(p.output, readToolOutput(p.output)) };
  if (!tooBig(p)) return p;

  const type = typeof p.type === "string" ? cutUtf8Bytes(p.type, PART_LIMITS.names) : "data-dropped";
  if (isToolPart(p)) {
    return {
      type,
      toolCallId: typeof p.toolCallId === "string" ? cutUtf8Bytes(p.toolCallId, PART_LIMITS.names) : "",
      toolName: cutUtf8Bytes(toolName(p), PART_LIMITS.names),
      state: "output-error",
      input: {},
      errorText: TOO_LARGE_TOOL_CALL,
    };
  }
  const left: Part = { type, truncated: true };
  if ("text" in p) left.text = "";
  if (type.startsWith("data-")) left.data = { __truncated: true };
  return left;
}
