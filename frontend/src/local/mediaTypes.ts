// The kinds of file a local database stores, told by their bytes first and
// only then by what the file claims to be.
export type MediaType = "application/pdf" | "image/png" | "image/jpeg" | "image/gif" | "image/webp" | "text/markdown" | "text/plain";

const startsWith = (bytes: Uint8Array, signature: number[], at = 0) =>
  bytes.length >= at + signature.length && signature.every((b, i) => bytes[at + i] === b);
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

const SIGNATURES: [number[], MediaType][] = [
  [ascii("%PDF"), "application/pdf"],
  [[0x89, 0x50, 0x4e, 0x47], "image/png"],
  [[0xff, 0xd8, 0xff], "image/jpeg"],
  [ascii("GIF8"), "image/gif"],
];

const EXTENSIONS: Record<MediaType, string> = {
  "application/pdf": "pdf",
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/gif": "gif",
  "image/webp": "webp",
  "text/plain": "txt",
  "text/markdown": "md",
};

function isUtf8(bytes: Uint8Array): boolean {
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

/** The supported type of a file, or null: its signature, else declared or named text that is valid UTF-8. */
export function sniffMediaType(bytes: Uint8Array, declared?: string | null, name = ""): MediaType | null {
  for (const [signature, type] of SIGNATURES) if (startsWith(bytes, signature)) return type;
  if (startsWith(bytes, ascii("RIFF")) && startsWith(bytes, ascii("WEBP"), 8)) return "image/webp";
  const mime = (declared ?? "").split(";")[0].trim().toLowerCase();
  const extension = extensionOf(name);
  const markdown = mime === "text/markdown" || extension === "md" || extension === "markdown";
  const plain = mime === "text/plain" || extension === "txt";
  if (!markdown && !plain) return null;
  if (!isUtf8(bytes)) return null;
  return markdown ? "text/markdown" : "text/plain";
}

/** A downloaded file's name, given the extension of its type when it has none. */
export function withExtension(name: string, type: MediaType | null): string {
  if (type === null || extensionOf(name) !== "") return name;
  return `${name}.${EXTENSIONS[type]}`;
}
