import type { ConnectorHeader } from "./types";

export const MAX_HEADERS = 8;
const MAX_SLUG = 32;

export const EDITOR_TEXTS = {
  nameNeedsLetter: "Include at least one letter (a to z) or digit.",
  urlScheme: "Enter an https URL, usually one that ends in /mcp.",
  cloudHttps: "Only https URLs can be reached from the cloud.",
  headerName: "Enter a header name.",
  headerChars: "Use only letters, digits, hyphens, and underscores.",
  headerTaken: (name: string) => `${name} is already set.`,
  headerValue: (name: string) => `Enter a value for ${name}.`,
  headerStored: "Enter the value again. Saving replaces every stored header.",
  valueChars: "The value has a character headers can't carry, like an emoji or curly quote.",
  valueLength: "Header values are limited to 2048 characters.",
};

const isLocalHost = (host: string): boolean => {
  const h = host.toLowerCase();
  return h === "localhost" || h === "127.0.0.1" || h === "[::1]" || h.endsWith(".localhost");
};

/** Whether a server URL names this computer, which the cloud cannot reach. */
export function isLocalAddress(url: string): boolean {
  try {
    return isLocalHost(new URL(url).hostname);
  } catch {
    return false;
  }
}

/** The URL as it will be saved, or the text of what is wrong with it. */
export function checkUrl(input: string, place: "device" | "cloud"): { url: string } | { error: string } {
  let text = input.trim();
  if (!text.includes("://")) {
    const host = text.split(/[/?#]/)[0].split(":")[0];
    if (host === "localhost" || host.includes(".")) text = `https://${text}`;
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { error: EDITOR_TEXTS.urlScheme };
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return { error: EDITOR_TEXTS.urlScheme };
  if (place === "cloud" && url.protocol !== "https:" && !isLocalHost(url.hostname)) return { error: EDITOR_TEXTS.cloudHttps };
  return { url: text };
}

export function checkName(name: string): string | null {
  return /[a-z0-9]/i.test(name) ? null : EDITOR_TEXTS.nameNeedsLetter;
}

/** The problem of each header row (null when it is fine); empty rows are skipped. */
export function checkHeaders(rows: readonly (ConnectorHeader & { stored?: boolean })[], place: "device" | "cloud"): (string | null)[] {
  const seen = new Set<string>();
  return rows.map((row) => {
    const name = row.name.trim();
    if (!name && !row.value) return null;
    if (!name) return EDITOR_TEXTS.headerName;
    if (!/^[A-Za-z0-9_-]+$/.test(name) || name.length > 128) return EDITOR_TEXTS.headerChars;
    if (seen.has(name.toLowerCase())) return EDITOR_TEXTS.headerTaken(name);
    seen.add(name.toLowerCase());
    if (!row.value) return row.stored ? EDITOR_TEXTS.headerStored : EDITOR_TEXTS.headerValue(name);
    // Tab, space to "~", and the bytes 128 to 255: what a header line can carry.
    if (![...row.value].every((ch) => ch === "\t" || (ch >= " " && ch <= "~") || (ch.charCodeAt(0) >= 128 && ch.charCodeAt(0) <= 255))) return EDITOR_TEXTS.valueChars;
    if (place === "cloud" && row.value.length > 2048) return EDITOR_TEXTS.valueLength;
    return null;
  });
}

const trimDashes = (s: string) => s.replace(/^-+|-+$/g, "");

/** A new connector's slug from its name, made unique among the taken ones within 32 characters. */
export function slugFor(name: string, taken: ReadonlySet<string>): string {
  const base = trimDashes(trimDashes(name.toLowerCase().replace(/[^a-z0-9]+/g, "-")).slice(0, MAX_SLUG));
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) {
    const tail = `-${n}`;
    const slug = trimDashes(base.slice(0, MAX_SLUG - tail.length)) + tail;
    if (!taken.has(slug)) return slug;
  }
}

/** Which connectors copying to this device adds: slugs already here are skipped, and no more than the room left. */
export function copyPlan<T extends { slug: string }>(incoming: readonly T[], here: readonly { slug: string }[], limit = 10): T[] {
  const slugs = new Set(here.map((c) => c.slug));
  const out: T[] = [];
  for (const c of incoming) {
    if (here.length + out.length >= limit) break;
    if (slugs.has(c.slug)) continue;
    slugs.add(c.slug);
    out.push(c);
  }
  return out;
}

/** How a stored header value is shown: its first 4 characters and "****". */
export const maskedValue = (value: string): string => `${value.slice(0, 4)}****`;
