import { WORKFLOW_LIMITS, WORKFLOW_TEXTS } from "./limits";

/** The source with comments and the contents of strings blanked, line breaks kept. */
export function blankCode(source: string): string {
  let out = "";
  let i = 0;
  const blank = (s: string) => s.replace(/[^\n]/g, " ");
  while (i < source.length) {
    const c = source[i]!;
    const next = source[i + 1];
    if (c === "/" && next === "/") {
      const end = source.indexOf("\n", i);
      const stop = end < 0 ? source.length : end;
      out += blank(source.slice(i, stop));
      i = stop;
    } else if (c === "/" && next === "*") {
      const end = source.indexOf("*/", i + 2);
      const stop = end < 0 ? source.length : end + 2;
      out += blank(source.slice(i, stop));
      i = stop;
    } else if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      while (j < source.length && source[j] !== c && !(c !== "`" && source[j] === "\n")) j += source[j] === "\\" ? 2 : 1;
      const stop = Math.min(source.length, j + 1);
      out += c + blank(source.slice(i + 1, stop - 1)) + (stop - 1 > i ? source[stop - 1] : "");
      i = stop;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

const RULES: [RegExp, string][] = [
  [/\bDate\s*\.\s*now\b/, WORKFLOW_TEXTS.dateNow],
  [/\bnew\s+Date\s*\(\s*\)/, WORKFLOW_TEXTS.newDate],
  [/\bMath\s*\.\s*random\b/, WORKFLOW_TEXTS.random],
  [/^\s*(?:export|import)\b/m, WORKFLOW_TEXTS.module],
];

/** Throws the first reason the script cannot be launched. */
export function checkScript(source: unknown): string {
  const script = typeof source === "string" ? source : "";
  if (script.trim() === "") throw new Error(WORKFLOW_TEXTS.empty);
  const chars = [...script].length;
  if (chars > WORKFLOW_LIMITS.source) throw new Error(WORKFLOW_TEXTS.tooLong(chars));
  const code = blankCode(script);
  for (const [rule, text] of RULES) if (rule.test(code)) throw new Error(text);
  return script;
}
