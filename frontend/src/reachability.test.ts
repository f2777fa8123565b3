// @vitest-environment node
// Every module of the page is reached from the window's start (main.tsx) through its imports, lazy imports and
// workers; one that only tests import is dead weight the program ships without using. A module kept on purpose
// is listed in reachability.allow with one line saying why.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const SRC = dirname(fileURLToPath(import.meta.url));
const ENTRIES = ["main.tsx"];
const EXTENSIONS = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];
// Static and lazy imports, re-exports, side-effect imports and workers made from a URL.
const SPECIFIERS = [/\bfrom\s*["']([^"']+)["']/g, /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g, /\bimport\s+["']([^"']+)["']/g, /new\s+URL\(\s*["']([^"']+)["']\s*,\s*import\.meta\.url/g];

const isTestOnly = (path: string) => /\.(test|bench)\.tsx?$/.test(path) || /\.chromium\.test\.ts$/.test(path) || path.startsWith("test/") || path.endsWith(".d.ts");

function modules(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) modules(full, out);
    else if (/\.tsx?$/.test(name)) out.push(relative(SRC, full));
  }
  return out;
}

function resolveFrom(file: string, specifier: string): string | null {
  const bare = specifier.split("?")[0]!;
  const base = bare.startsWith("@zentrova/platform") ? join(SRC, "platform", bare.slice("@zentrova/platform".length)) : bare.startsWith(".") ? resolve(dirname(join(SRC, file)), bare) : null;
  if (base === null) return null;
  for (const ext of EXTENSIONS) {
    const candidate = base + ext;
    if (existsSync(candidate) && statSync(candidate).isFile()) return relative(SRC, candidate);
  }
  return null;
}

function reached(): Set<string> {
  const seen = new Set<string>();
  const queue = [...ENTRIES];
  while (queue.length > 0) {
    const file = queue.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    const source = readFileSync(join(SRC, file), "utf8");
    for (const pattern of SPECIFIERS)
      for (const match of source.matchAll(pattern)) {
        const target = resolveFrom(file, match[1]!);
        if (target && !seen.has(target)) queue.push(target);
      }
  }
  return seen;
}

/** The allow-list: "path  why" per line, "#" starts a comment. */
function allowed(): Map<string, string> {
  const list = new Map<string, string>();
  for (const line of readFileSync(join(SRC, "reachability.allow"), "utf8").split("\n")) {
    const text = line.trim();
    if (text === "" || text.startsWith("#")) continue;
    const [path, ...why] = text.split(/\s+/);
    list.set(path!, why.join(" "));
  }
  return list;
}

describe("what the page ships", () => {
  const all = modules(SRC).filter((m) => !isTestOnly(m));
  const live = reached();
  const allow = allowed();

  it("reaches every module from its start, its lazy views and its workers, save those the allow-list keeps", () => {
    const dead = all.filter((m) => !live.has(m) && !allow.has(m)).sort();
    expect(dead).toEqual([]);
  });

  it("keeps the allow-list to modules that exist, are not reached, and each say why", () => {
    const stale = [...allow].filter(([path, why]) => !all.includes(path) || live.has(path) || why === "").map(([path]) => path);
    expect(stale).toEqual([]);
  });
});
