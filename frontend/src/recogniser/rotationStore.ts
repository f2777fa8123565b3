// The quarter turn a user chose for a figure, kept across sessions in the web view's local storage.
import { LOCAL_STORAGE } from "../settings/keys";

export const MAX_REMEMBERED_ROTATIONS = 2_000;

/** One drawing is one file whatever its query (signed or cache-busting parameters). */
export const figureKey = (url: string): string => url.split("?")[0];

const normalise = (degrees: number): number | null => {
  if (!Number.isFinite(degrees) || degrees % 90 !== 0) return null;
  return ((degrees % 360) + 360) % 360;
};

function read(storage: Storage): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(LOCAL_STORAGE.figureRotation) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, number>) : {};
  } catch {
    return {};
  }
}

/** The rotation a figure starts at: 0 for inline figures, else the remembered one (null when none). */
export function rememberedRotation(url: string, inline = false, storage: Storage = localStorage): number | null {
  if (inline) return 0;
  const value = read(storage)[figureKey(url)];
  return typeof value === "number" ? normalise(value) : null;
}

/** Remembers a figure's rotation as the newest entry, dropping the oldest beyond the limit. */
export function rememberRotation(url: string, degrees: number, storage: Storage = localStorage): void {
  const value = normalise(degrees);
  if (value === null) return;
  const key = figureKey(url);
  const entries = Object.entries(read(storage)).filter(([k, v]) => k !== key && typeof v === "number");
  entries.push([key, value]);
  const kept = entries.slice(Math.max(0, entries.length - MAX_REMEMBERED_ROTATIONS));
  try {
    storage.setItem(LOCAL_STORAGE.figureRotation, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // A full or refused storage only loses the memory of this choice.
  }
}
