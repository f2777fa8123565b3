// The wait condition language: ids, started, all(...), any(...), and/or,
// phase(workflow, Stage) and notification(...), read into a tree and then
// expanded into alternatives, each a set of atoms that must all hold.
import { collapseSpace, cutChars } from "../messages/text";

export type WaitRole = "root" | "child" | "external";

export type Cond =
  | { kind: "id"; id: string }
  | { kind: "started" }
  | { kind: "and" | "or"; items: Cond[] }
  | { kind: "phase"; workflow: string; stage: string }
  | { kind: "notification"; ids: string[] };

export const UNTIL_LIMITS = { chars: 4_096, depth: 32, alternatives: 64, ids: 64, notificationIds: 10, stage: 120 } as const;

const EXPECTED: Record<WaitRole, string> = {
  root: "expected an id, phase(...), notification(...), all(...), any(...) or started",
  child: "expected an id, notification(...), all(...), any(...) or started",
  external: "expected an id, all(...) or any(...)",
};

const FUNCTIONS: Record<WaitRole, string[]> = {
  root: ["all", "any", "phase", "notification"],
  child: ["all", "any", "notification"],
  external: ["all", "any"],
};

export const UNTIL_TEXTS = {
  empty: "until has empty parentheses; put a condition in them or remove them.",
  leading: "Write all(k1, k2) for and, any(k1, k2) for or.",
  brackets: "until takes no brackets: list the ids in all(...) or any(...), such as all(k57d1, k57d2).",
  nesting: `until nests more than ${UNTIL_LIMITS.depth} levels deep; write it flatter, such as any(all(k1, k2), k3).`,
  tooLong: (n: number) => `until is ${n} characters, and one holds at most ${UNTIL_LIMITS.chars}. Name fewer ids, or wait twice.`,
  startedCall: "started takes no parentheses: write started, all(started) or any(started).",
  waitCall: 'until takes the condition itself, such as until: "k57d1"; wait is the tool you are calling.',
  unclosed: (near: string) => `until has an unclosed "(" in "${near}".`,
  titled: (id: string) => `Write the id on its own, without its title in parentheses: ${id}.`,
  tooManyNotified: `notification() takes at most ${UNTIL_LIMITS.notificationIds} ids. Name fewer, or none for all of them.`,
  phaseArgs: "phase takes a workflow id and one stage title, such as phase(w1, Review).",
  unread: (near: string, role: WaitRole) => `until could not be read at ${JSON.stringify(near)}: ${EXPECTED[role]}.`,
  noFunction: (name: string, role: WaitRole) =>
    `until has no function "${name}". ${FUNCTIONS[role].length > 2 ? "Use" : "Use only"} ${FUNCTIONS[role].map((f) => `${f}(...)`).join(", ")}.`,
};

const RESERVED = new Set(["and", "or", "not", "all", "any", "phase", "notification", "notifications"]);
const ID = /^[\p{L}\p{N}_-]+$/u;

class UntilError extends Error {}
const fail = (text: string): never => {
  throw new UntilError(text);
};

interface Token {
  kind: "(" | ")" | "," | "word" | "quoted";
  text: string;
  at: number;
}

function tokens(src: string, role: WaitRole): Token[] {
  const out: Token[] = [];
  let i = 0;
  while (i < src.length) {
    const c = src[i]!;
    if (/\s/u.test(c)) i++;
    else if (c === "(" || c === ")" || c === ",") out.push({ kind: c, text: c, at: i++ });
    else if (c === '"' || c === "'") {
      const end = src.indexOf(c, i + 1);
      if (end < 0) fail(UNTIL_TEXTS.unread(src.slice(i, i + 24), role));
      out.push({ kind: "quoted", text: src.slice(i + 1, end), at: i });
      i = end + 1;
    } else {
      const m = /^[\p{L}\p{N}_-]+/u.exec(src.slice(i));
      if (!m) {
        if (c === "[" || c === "]") fail(UNTIL_TEXTS.brackets);
        fail(UNTIL_TEXTS.unread(src.slice(i, i + 24), role));
      }
      out.push({ kind: "word", text: m![0], at: i });
      i += m![0].length;
    }
  }
  return out;
}

/** The text with the forms models write around a condition taken off. */
function normalise(text: string): string {
  let s = text.replace(/[\u200B-\u200D\u2060\uFEFF]/g, "").replace(/（/g, "(").replace(/）/g, ")").replace(/，/g, ",").trim();
  if (s.endsWith(";")) s = s.slice(0, -1).trim();
  const q = s[0];
  if (s.length >= 2 && (q === '"' || q === "'" || q === "`") && s.endsWith(q!)) s = s.slice(1, -1).trim();
  return s;
}

function fromArray(items: unknown[]): Cond {
  if (items.length === 0) fail(UNTIL_TEXTS.empty);
  return { kind: "and", items: items.map((v) => (v === "started" ? { kind: "started" as const } : { kind: "id" as const, id: String(v).trim() })) };
}

/** Reads `until` (text, or an array of ids) into a condition tree; throws the text the model reads. */
export function parseUntil(until: unknown, role: WaitRole): Cond {
  if (Array.isArray(until)) return fromArray(until);
  const raw = String(until ?? "");
  const chars = [...raw].length;
  if (chars > UNTIL_LIMITS.chars) fail(UNTIL_TEXTS.tooLong(chars));
  const src = normalise(raw);
  if (src === "") fail(UNTIL_TEXTS.empty);
  if (src.startsWith("[")) {
    for (const attempt of [src, src.replace(/'/g, '"')]) {
      try {
        const parsed: unknown = JSON.parse(attempt);
        if (Array.isArray(parsed) && parsed.every((v) => typeof v === "string")) return fromArray(parsed);
      } catch {
        // not JSON: try the next spelling
      }
    }
    fail(UNTIL_TEXTS.brackets);
  }
  if (/^(?:wait\s*\(|until\s*:)/i.test(src)) fail(UNTIL_TEXTS.waitCall);
  const toks = tokens(src, role);
  let pos = 0;
  let depth = 0;
  const peek = () => toks[pos];
  const near = (t: Token | undefined) => (t ? src.slice(t.at, t.at + 24) : "");
  const open = (t: Token) => {
    if (++depth > UNTIL_LIMITS.depth) fail(UNTIL_TEXTS.nesting);
    if (peek()?.kind === ")") fail(UNTIL_TEXTS.empty);
    return t;
  };
  const close = (opened: Token) => {
    const t = toks[pos++];
    if (t?.kind !== ")") fail(t ? UNTIL_TEXTS.unread(near(t), role) : UNTIL_TEXTS.unclosed(cutChars(src.slice(opened.at), 40)));
    depth--;
  };
  const isWord = (t: Token | undefined, ...words: string[]) => t?.kind === "word" && words.includes(t.text.toLowerCase());

  const expr = (): Cond => {
    if (isWord(peek(), "and", "or")) fail(UNTIL_TEXTS.leading);
    const items = [term()];
    while (isWord(peek(), "or")) {
      pos++;
      items.push(term());
    }
    return items.length === 1 ? items[0]! : { kind: "or", items };
  };
  const term = (): Cond => {
    const items = [factor()];
    while (isWord(peek(), "and")) {
      pos++;
      items.push(factor());
    }
    return items.length === 1 ? items[0]! : { kind: "and", items };
  };
  const list = <T>(opened: Token, item: () => T): T[] => {
    const out = [item()];
    while (peek()?.kind === ",") {
      pos++;
      out.push(item());
    }
    close(opened);
    return out;
  };
  const idToken = (): string => {
    const t = toks[pos++];
    if (t?.kind === "quoted" && t.text.trim() !== "") return t.text.trim();
    if (t?.kind === "word" && !RESERVED.has(t.text.toLowerCase())) return t.text;
    return fail(UNTIL_TEXTS.unread(near(t), role));
  };
  const factor = (): Cond => {
    const t = toks[pos++];
    if (!t) return fail(UNTIL_TEXTS.unread("", role));
    if (t.kind === "(") {
      open(t);
      const inner = expr();
      close(t);
      return inner;
    }
    if (t.kind === "quoted") return t.text.trim() === "started" ? { kind: "started" } : { kind: "id", id: t.text.trim() };
    if (t.kind !== "word") return fail(UNTIL_TEXTS.unread(near(t), role));
    const word = t.text.toLowerCase();
    const call = peek()?.kind === "(";
    if (word === "started") {
      if (role === "external") fail(UNTIL_TEXTS.unread(near(t), role));
      if (call) fail(UNTIL_TEXTS.startedCall);
      return { kind: "started" };
    }
    if (!call) {
      if (RESERVED.has(word)) fail(UNTIL_TEXTS.unread(near(t), role));
      return { kind: "id", id: t.text };
    }
    const paren = toks[pos++]!;
    if (!FUNCTIONS[role].includes(word === "notifications" ? "notification" : word)) {
      if (RESERVED.has(word) || !/\d/.test(t.text)) fail(UNTIL_TEXTS.noFunction(t.text, role));
      fail(UNTIL_TEXTS.titled(t.text));
    }
    if (word === "all" || word === "any") {
      open(paren);
      const items = list(paren, expr);
      return { kind: word === "all" ? "and" : "or", items };
    }
    if (word === "phase") {
      open(paren);
      const workflow = idToken();
      if (peek()?.kind !== ",") fail(UNTIL_TEXTS.phaseArgs);
      pos++;
      const words: string[] = [];
      while (peek() && peek()!.kind !== ")") {
        const w = toks[pos++]!;
        if (w.kind === "," || w.kind === "(") fail(UNTIL_TEXTS.phaseArgs);
        words.push(w.text);
      }
      close(paren);
      const stage = cutChars(collapseSpace(words.join(" ")).trim(), UNTIL_LIMITS.stage);
      if (stage === "") fail(UNTIL_TEXTS.phaseArgs);
      return { kind: "phase", workflow, stage };
    }
    // notification(): up to ten ids, or none for every agent that may write.
    if (++depth > UNTIL_LIMITS.depth) fail(UNTIL_TEXTS.nesting);
    if (peek()?.kind === ")") {
      close(paren);
      return { kind: "notification", ids: [] };
    }
    const ids = list(paren, idToken);
    if (ids.length > UNTIL_LIMITS.notificationIds) fail(UNTIL_TEXTS.tooManyNotified);
    return { kind: "notification", ids: [...new Set(ids)] };
  };

  const tree = expr();
  if (pos < toks.length) fail(UNTIL_TEXTS.unread(near(toks[pos]), role));
  for (const id of ids(tree)) if (!ID.test(id)) fail(UNTIL_TEXTS.unread(id.slice(0, 24), role));
  return tree;
}

function* ids(c: Cond): Generator<string> {
  if (c.kind === "id") yield c.id;
  else if (c.kind === "and" || c.kind === "or") for (const i of c.items) yield* ids(i);
}

export const isUntilError = (e: unknown): e is Error => e instanceof UntilError;

// ---- compiling ----

export type Atom = { kind: "id"; id: string } | { kind: "phase"; workflow: string; stage: string } | { kind: "notification"; ids: string[] } | { kind: "time"; at: number };

export interface Compiled {
  alternatives: Atom[][];
  /** Every id the wait follows, phase workflows and notification ids included. */
  ids: string[];
  usesStarted: boolean;
  /** The wait ends here: the timeout, else the ceiling. */
  endsAt: number;
  timedOut: boolean;
}

export const atomKey = (a: Atom): string =>
  a.kind === "id" ? `id:${a.id}` : a.kind === "phase" ? `phase:${a.workflow}\u0000${a.stage}` : a.kind === "notification" ? `note:${[...a.ids].sort().join(",")}` : `time:${a.at}`;

export const COMPILE_TEXTS = {
  alternatives: (n: number) => `until expands to ${n} alternatives, and one wait follows at most ${UNTIL_LIMITS.alternatives}. Simplify it, or wait twice.`,
  ids: (n: number, role: WaitRole) =>
    `until names ${n} ids, and one wait follows at most ${UNTIL_LIMITS.ids}. ${role === "child" ? "Split them across two waits." : "Wait on their workflow, or wait twice."}`,
};

type Alts = Map<string, Atom>[];

const dedupe = (alts: Alts): Alts => {
  const seen = new Map<string, Map<string, Atom>>();
  for (const alt of alts) {
    const key = [...alt.keys()].sort().join("|");
    if (!seen.has(key)) seen.set(key, alt);
  }
  return [...seen.values()];
};

/** How many alternatives a tree expands to before duplicates go, without building them. */
function count(c: Cond, started: number, inAny: boolean): number {
  if (c.kind === "started") return inAny ? Math.max(1, started) : 1;
  if (c.kind === "or") return c.items.reduce((n, i) => n + count(i, started, true), 0);
  if (c.kind === "and") return c.items.reduce((n, i) => n * count(i, started, false), 1);
  return 1;
}

function expand(c: Cond, started: readonly string[], inAny: boolean): Alts {
  switch (c.kind) {
    case "id":
      return [new Map([[atomKey(c), c]])];
    case "phase":
    case "notification":
      return [new Map([[atomKey(c), c]])];
    case "started": {
      const atoms = started.map((id) => ({ kind: "id" as const, id }));
      // any(started) is the first of them; all(started), and started alone, all of them.
      if (inAny && atoms.length > 0) return atoms.map((a) => new Map([[atomKey(a), a]]));
      return [new Map(atoms.map((a) => [atomKey(a), a]))];
    }
    case "or":
      return dedupe(c.items.flatMap((i) => expand(i, started, true)));
    case "and": {
      let out: Alts = [new Map()];
      for (const item of c.items) {
        const next: Alts = [];
        for (const left of out) for (const right of expand(item, started, false)) next.push(new Map([...left, ...right]));
        out = dedupe(next);
      }
      return out;
    }
  }
}

export interface CompileInput {
  cond?: Cond;
  /** In seconds, already checked. */
  timeout?: number;
  /** The work this turn started that no earlier wait reported done, oldest first. */
  started: readonly string[];
  role: WaitRole;
  since: number;
  ceilingMs: number;
}

/** Expands the condition into alternatives and fixes the wait's end; throws the text the model reads. */
export function compileWait(input: CompileInput): Compiled {
  const cond: Cond = input.cond ?? (input.timeout === undefined ? { kind: "and", items: [{ kind: "started" }] } : { kind: "or", items: [] });
  const started = input.started.slice(0, UNTIL_LIMITS.ids);
  const usesStarted = JSON.stringify(cond).includes('"started"');
  const n = count(cond, started.length, false);
  if (n > UNTIL_LIMITS.alternatives * UNTIL_LIMITS.alternatives) throw new UntilError(COMPILE_TEXTS.alternatives(n));
  const alts = cond.kind === "or" && cond.items.length === 0 ? [] : expand(cond, started, false);
  if (alts.length > UNTIL_LIMITS.alternatives) throw new UntilError(COMPILE_TEXTS.alternatives(alts.length));
  const all = new Set<string>();
  for (const alt of alts)
    for (const a of alt.values()) {
      if (a.kind === "id") all.add(a.id);
      else if (a.kind === "phase") all.add(a.workflow);
      else if (a.kind === "notification") for (const id of a.ids) all.add(id);
    }
  if (all.size > UNTIL_LIMITS.ids) throw new UntilError(COMPILE_TEXTS.ids(all.size, input.role));
  const ceiling = input.since + input.ceilingMs;
  const timeoutAt = input.timeout === undefined ? undefined : input.since + input.timeout * 1000;
  const endsAt = timeoutAt !== undefined && timeoutAt < ceiling ? timeoutAt : ceiling;
  const alternatives = alts.map((alt) => [...alt.values()]);
  if (timeoutAt !== undefined && timeoutAt < ceiling) alternatives.push([{ kind: "time", at: timeoutAt }]);
  return { alternatives, ids: [...all], usesStarted, endsAt, timedOut: timeoutAt !== undefined && timeoutAt < ceiling };
}
