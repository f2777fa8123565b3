// Paths and relationships inside a package: part names are relative to the folder of the part that names them.

import { attr, descendants, parseXml } from "./xml";
import type { ZipArchive } from "./zip";

/** `target` resolved against the folder of `from`; null when it leaves the package. */
export function resolvePart(from: string, target: string): string | null {
  if (/^[a-z][a-z0-9+.-]*:/i.test(target)) return null;
  const parts = target.startsWith("/") ? [] : from.split("/").slice(0, -1);
  for (const piece of target.replace(/^\//, "").split(/[?#]/)[0].split("/")) {
    if (piece === "..") {
      if (!parts.length) return null;
      parts.pop();
    } else if (piece && piece !== ".") parts.push(decodeURIComponentSafe(piece));
  }
  return parts.join("/");
}

function decodeURIComponentSafe(piece: string): string {
  try {
    return decodeURIComponent(piece);
  } catch {
    return piece;
  }
}

/** The relationships of an OOXML part, id to resolved part name (internal targets only). */
export function relationships(zip: ZipArchive, part: string): Map<string, string> {
  const slash = part.lastIndexOf("/");
  const text = zip.text(`${part.slice(0, slash + 1)}_rels/${part.slice(slash + 1)}.rels`);
  const out = new Map<string, string>();
  if (text === null) return out;
  for (const rel of descendants(parseXml(text), "Relationship")) {
    const id = attr(rel, "Id");
    const target = attr(rel, "Target");
    if (!id || !target || attr(rel, "TargetMode") === "External") continue;
    const resolved = resolvePart(part, target);
    if (resolved !== null) out.set(id, resolved);
  }
  return out;
}
