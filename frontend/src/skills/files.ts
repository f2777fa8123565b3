/** The rules every skill file follows, on this computer and in the cloud alike. */

export const MAIN_FILE = "SKILL.md";
export const MAX_FILES = 50;
export const MAX_UPLOAD_BYTES = 2_097_152;
export const MAX_TEXT_CHARS = 65_536;
export const MAX_FILE_DESCRIPTION = 200;
export const MAX_LABEL = 120;
export const MAX_DESCRIPTION = 1024;

const MAX_PATH = 200;
const MAX_DEPTH = 3;
const MAX_SEGMENT = 64;
const RESERVED = new Set([
  "con", "prn", "aux", "nul",
  ...Array.from({ length: 9 }, (_, i) => `com${i + 1}`),
  ...Array.from({ length: 9 }, (_, i) => `lpt${i + 1}`),
]);

/** The first rule a path breaks, as its message, or null for a usable path. */
export function pathProblem(path: string): string | null {
  if (path === "") return "File path is required.";
  if (path.length > MAX_PATH) return `File path is too long (maximum ${MAX_PATH} characters).`;
  if (path.includes("\\")) return "File path must use forward slashes.";
  if (path.startsWith("/") || /^[A-Za-z]:/.test(path)) return "File path must be relative.";
  const segments = path.split("/");
  if (segments.length > MAX_DEPTH) return `File path may be at most ${MAX_DEPTH} levels deep.`;
  if (segments.some((s) => s === "")) return "File path may not contain empty segments.";
  if (segments.some((s) => s.length > MAX_SEGMENT)) return `Each part of a file path may be at most ${MAX_SEGMENT} characters.`;
  if (segments.some((s) => s === "." || s === "..")) return "File path may not contain . or .. segments.";
  if (!/^[A-Za-z0-9._/-]*$/.test(path)) return "File paths may only contain letters, numbers, dots, dashes and underscores.";
  if (segments.some((s) => s.endsWith(".") || s.endsWith(" "))) return "File path segments may not end with a dot or space.";
  for (const s of segments) {
    const stem = s.split(".")[0];
    if (RESERVED.has(stem.toLowerCase())) return `"${stem}" is a reserved file name.`;
  }
  return null;
}

const TYPES: Record<string, string> = {
  md: "text/markdown",
  markdown: "text/markdown",
  txt: "text/plain",
  py: "text/plain",
  js: "text/plain",
  ts: "text/plain",
  sh: "text/plain",
  csv: "text/csv",
  json: "application/json",
  yaml: "application/yaml",
  yml: "application/yaml",
};

export function mediaTypeOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return (dot >= 0 && TYPES[path.slice(dot + 1).toLowerCase()]) || "application/octet-stream";
}

export const isTextType = (type: string): boolean =>
  type.startsWith("text/") || type === "application/json" || type === "application/xml" || type === "application/yaml";

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** "reference.md", else the first free "reference-N.md". */
export function freeReferenceName(taken: readonly string[]): string {
  const lower = new Set(taken.map((p) => p.toLowerCase()));
  if (!lower.has("reference.md")) return "reference.md";
  for (let n = 2; ; n++) if (!lower.has(`reference-${n}.md`)) return `reference-${n}.md`;
}

/** Names that may not be written as ordinary files: the main file in any letter case. */
export const isMainFileName = (path: string): boolean => path.toLowerCase() === MAIN_FILE.toLowerCase();
