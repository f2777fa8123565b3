import * as CFB from "cfb";
import { Refusal } from "./types";

/** The named stream of a compound file (case-insensitive), or null when it has none. */
export function oleStream(container: CFB.CFB$Container, name: string): Uint8Array | null {
  const wanted = name.toUpperCase();
  const entry = container.FileIndex.find((e) => e.type === 2 && e.name.toUpperCase() === wanted);
  const content = entry?.content as unknown;
  if (!content) return null;
  return content instanceof Uint8Array ? content : Uint8Array.from(content as ArrayLike<number>);
}

export function openOle(bytes: Uint8Array): CFB.CFB$Container {
  try {
    return CFB.parse(bytes);
  } catch {
    throw new Refusal("unreadable");
  }
}
