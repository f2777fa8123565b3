// Scores of the claims of one patent charted against one target. A claim's
// chart may lean on other claims ("the device of claim 1"): an independent
// claim is scored over the chain of claims it leans on, a dependent one over
// its own rows.
import { countChart, type ChartCounts } from "./counts";
import { isRow, type MappingValue, type PmNode, type Row } from "./types";

export interface ClaimScore {
  score: number;
  ratio: number;
  chainRatio: number;
  /** 0 for an independent claim; Infinity where the parents run in a circle. */
  depth: number;
  chain: number[];
  root: number | null;
}

interface Counted {
  claim: number;
  matched: number;
  total: number;
  references: number[][];
  dependsOn: number[];
}

const numbers = (value: unknown): number[] => (Array.isArray(value) ? value.filter((n): n is number => typeof n === "number" && Number.isInteger(n)) : []);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function counted(values: readonly Partial<MappingValue>[]): Map<number, Counted> {
  const out = new Map<number, Counted>();
  for (const v of values) {
    if (!finite(v.claim) || !finite(v.matched) || !finite(v.total) || out.has(v.claim)) continue;
    const references = Array.isArray(v.references) ? v.references.map(numbers) : [];
    out.set(v.claim, { claim: v.claim, matched: v.matched, total: v.total, references, dependsOn: numbers(v.dependsOn) });
  }
  return out;
}

/** The score, ratios, depth, chain and root of every claim that has counts. */
export function scoreClaims(values: readonly Partial<MappingValue>[]): Map<number, ClaimScore> {
  const claims = counted(values);
  const ratio = (set: Iterable<number>) => {
    let matched = 0;
    let total = 0;
    for (const c of set) {
      matched += claims.get(c)!.matched;
      total += claims.get(c)!.total;
    }
    return total === 0 ? 0 : matched / total;
  };
  const dependent = (c: number) => claims.get(c)!.dependsOn.length > 0;
  const parents = (c: number): number[] => {
    const usable = (list: number[]) => [...new Set(list.filter((p) => p !== c && claims.has(p)))];
    for (const entry of claims.get(c)!.references) {
      const named = usable(entry);
      if (named.length > 0) return named;
    }
    return usable(claims.get(c)!.dependsOn);
  };

  // Shortest way up to an independent claim; claims that only reach each other stay unbounded.
  const depth = new Map<number, number>([...claims.keys()].map((c) => [c, dependent(c) ? Infinity : 0]));
  for (let changed = true; changed; ) {
    changed = false;
    for (const c of claims.keys()) {
      if (!dependent(c)) continue;
      const best = Math.min(Infinity, ...parents(c).map((p) => depth.get(p)!)) + 1;
      if (best < depth.get(c)!) {
        depth.set(c, best);
        changed = true;
      }
    }
  }

  const chains = new Map<string, Set<number>>();
  const chainOf = (c: number, path: ReadonlySet<number>): Set<number> => {
    const key = `${c}|${[...path].sort((a, b) => a - b).join(",")}`;
    const known = chains.get(key);
    if (known) return known;
    const here = new Set(path).add(c);
    const chain = new Set([c]);
    for (const entry of claims.get(c)!.references) {
      const candidates = [...new Set(entry)].filter((p) => claims.has(p) && !here.has(p));
      let best: { claim: number; chain: Set<number>; ratio: number } | null = null;
      for (const p of candidates) {
        const sub = chainOf(p, here);
        const r = ratio(sub);
        if (!best || isBetter({ claim: p, ratio: r }, best)) best = { claim: p, chain: sub, ratio: r };
      }
      if (best) for (const x of best.chain) chain.add(x);
    }
    chains.set(key, chain);
    return chain;
  };
  const isBetter = (a: { claim: number; ratio: number }, b: { claim: number; ratio: number }) => {
    const da = depth.get(a.claim)!;
    const db = depth.get(b.claim)!;
    if (da !== db) return da < db;
    if (a.ratio !== b.ratio) return a.ratio > b.ratio;
    return a.claim < b.claim;
  };

  const empty = new Set<number>();
  const independents = [...claims.keys()].filter((c) => !dependent(c)).sort((a, b) => a - b);
  const bestParent = (c: number): number | null => {
    let best: { claim: number; ratio: number } | null = null;
    for (const p of parents(c)) {
      const candidate = { claim: p, ratio: ratio(chainOf(p, empty)) };
      if (!best || isBetter(candidate, best)) best = candidate;
    }
    return best?.claim ?? null;
  };
  const rootOf = (c: number): number | null => {
    const seen = new Set<number>();
    for (let at: number | null = c; at !== null && !seen.has(at); at = bestParent(at)) {
      if (!dependent(at)) return at;
      seen.add(at);
    }
    const lower = independents.filter((i) => i < c);
    return lower.length > 0 ? lower[lower.length - 1] : (independents[0] ?? null);
  };

  const out = new Map<number, ClaimScore>();
  for (const c of claims.keys()) {
    const chain = chainOf(c, empty);
    const chainRatio = ratio(chain);
    const own = ratio([c]);
    out.set(c, {
      score: dependent(c) ? own : chainRatio,
      ratio: own,
      chainRatio,
      depth: depth.get(c)!,
      chain: [...chain].sort((a, b) => a - b),
      root: rootOf(c),
    });
  }
  return out;
}

// ---------------------------------------------------------------- writing the scores

/** A claim row of the values table: its id and its mapping value. */
export interface ClaimRow {
  _id: string;
  value: MappingValue;
}

export interface ScoreWrite {
  fnName: "mappings:value" | "mappings:score";
  args: Row;
}

const sameList = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/** Whether a stored value already holds these counts. */
export function countsUnchanged(value: Partial<MappingValue>, counts: ChartCounts): boolean {
  return value.matched === counts.matched && value.total === counts.total && sameList(value.references ?? [], counts.references);
}

/** The value with new counts: without matched, total and score when the chart has no content row. */
function withCounts(value: MappingValue, counts: ChartCounts): MappingValue {
  const { matched: _m, total: _t, score: _s, ...rest } = value;
  const next: MappingValue = { ...rest, references: counts.references };
  if (counts.matched !== undefined && counts.total !== undefined) Object.assign(next, { matched: counts.matched, total: counts.total });
  return next;
}

/**
 * The writes after one chart changed: its value with the new counts and
 * score ("mappings:value"), then "mappings:score" for every other claim of the
 * pair whose score moved. Nothing when the counts are what is stored.
 */
export function chartScoreWrites(row: ClaimRow, counts: ChartCounts, pair: readonly ClaimRow[]): { writes: ScoreWrite[]; score: number | null } {
  const value = row.value;
  if (countsUnchanged(value, counts)) return { writes: [], score: finite(value.score) ? value.score : null };
  const next = withCounts(value, counts);
  const others = pair.filter((r) => r._id !== row._id && r.value.claim !== value.claim);
  const scores = scoreClaims([next, ...others.map((r) => r.value)]);
  const own = scores.get(value.claim)?.score;
  if (own !== undefined) next.score = own;
  const writes: ScoreWrite[] = [{ fnName: "mappings:value", args: { id: row._id, value: next } }];
  for (const other of others) {
    const score = scores.get(other.value.claim)?.score;
    if (score !== undefined && score !== other.value.score) writes.push({ fnName: "mappings:score", args: { id: other._id, score } });
  }
  return { writes, score: own ?? null };
}

/** A stored claim row, or null when the row is no claim mapping. */
export function claimRow(row: unknown): ClaimRow | null {
  if (!isRow(row) || typeof row._id !== "string" || !isRow(row.value)) return null;
  const value = row.value as MappingValue;
  return typeof value.kind === "string" && finite(value.claim) && row.deletedAt == null ? { _id: row._id, value } : null;
}

/** The writes for a chart document submitted for `row`, counted afresh. */
export function recountWrites(row: ClaimRow, doc: PmNode, pair: readonly ClaimRow[]) {
  return chartScoreWrites(row, countChart(doc), pair);
}
