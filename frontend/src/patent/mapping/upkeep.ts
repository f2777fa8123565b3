// The claim chart's share of the local store's upkeep: bringing mapping data
// written by older versions to today's shape, and the counts and scores that
// follow a submitted chart document.
import type { StoreUpkeep } from "../../local/storeClient";
import { hasKindShape, type RecordKind } from "../../records";
import { countChart } from "./counts";
import { chartScoreWrites, claimRow, countsUnchanged, scoreClaims, type ScoreWrite } from "./scoring";
import { isRow, readDocument, type MappingValue, type Row } from "./types";

// ---------------------------------------------------------------- mapping references

const SHAPED: RecordKind[] = ["patent", "standard", "paper"];

/**
 * Today a reference to another chart names its claim row (`mapping`). Older
 * references named the chart by patent, target and claim and left the
 * target's kind out (or named a product target as `product`); they get the
 * kind, so that the chart they mean can be told apart whatever the target is.
 */
function rewriteRef(attrs: Row): Row | null {
  if ((typeof attrs.mapping === "string" && attrs.mapping !== "") || (typeof attrs.kind === "string" && attrs.kind !== "")) return null;
  const { product, targetKind, ...rest } = attrs;
  const target = typeof rest.target === "string" && rest.target !== "" ? rest.target : typeof product === "string" ? product : "";
  let kind: string;
  if (typeof targetKind === "string" && targetKind !== "") kind = targetKind;
  else if (typeof product === "string" && product !== "") kind = "product";
  else kind = SHAPED.find((k) => target.split("+").every((id) => hasKindShape(k, id))) ?? "product";
  return { ...rest, target, kind };
}

/** Rewrites every mapping reference mark inside a value; answers whether anything changed. */
function rewriteMarks(value: unknown): boolean {
  let changed = false;
  if (Array.isArray(value)) {
    for (const item of value) changed = rewriteMarks(item) || changed;
    return changed;
  }
  if (!isRow(value)) return false;
  if (value.type === "mappingRef") {
    const next = rewriteRef(isRow(value.attrs) ? value.attrs : {});
    if (next) {
      value.attrs = next;
      changed = true;
    }
  }
  for (const child of Object.values(value)) changed = rewriteMarks(child) || changed;
  return changed;
}

/** The "mapping_refs:rewrite" arguments: the snapshots and deltas whose references needed rewriting. */
export function rewriteRefs(docs: unknown): Row {
  const found = isRow(docs) ? docs : {};
  const snapshots: Row[] = [];
  for (const snapshot of Array.isArray(found.snapshots) ? found.snapshots : []) {
    if (!isRow(snapshot) || typeof snapshot.content !== "string") continue;
    let content: unknown;
    try {
      content = JSON.parse(snapshot.content);
    } catch {
      continue;
    }
    if (rewriteMarks(content)) snapshots.push({ key: snapshot.key, version: snapshot.version, content: JSON.stringify(content) });
  }
  const deltas: Row[] = [];
  for (const delta of Array.isArray(found.deltas) ? found.deltas : []) {
    if (!isRow(delta) || !Array.isArray(delta.steps)) continue;
    const steps = structuredClone(delta.steps);
    if (rewriteMarks(steps)) deltas.push({ key: delta.key, version: delta.version, steps });
  }
  return { snapshots, deltas };
}

// ---------------------------------------------------------------- legacy claim lists

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const integers = (value: unknown) => (Array.isArray(value) ? value.filter((n): n is number => typeof n === "number" && Number.isInteger(n)) : []);

// A summary counts when it scored and the scoring did not fail.
const usableSummary = (summary: Row) =>
  finite(summary.score) && summary.failed !== true && summary.status !== "failed" && summary.error === undefined && finite(summary.matched) && finite(summary.total);

function legacyValue(kind: string, entry: Row): MappingValue {
  const claim = entry.claim as number;
  const summary = isRow(entry.summary) ? entry.summary : {};
  const value: MappingValue = { kind, claim };
  const dependsOn = integers(summary.dependsOn);
  if (dependsOn.length > 0) value.dependsOn = dependsOn;
  if (usableSummary(summary)) {
    Object.assign(value, { matched: summary.matched, total: summary.total, references: Array.isArray(summary.references) ? summary.references.map(integers) : [] });
    return value;
  }
  const counts = countChart(readDocument(entry.content));
  value.references = counts.references;
  if (counts.matched !== undefined) Object.assign(value, { matched: counts.matched, total: counts.total });
  return value;
}

/** The "mapping_claims:split" arguments: per legacy row, one scored mapping value per claim. */
export function splitClaims(legacy: unknown): Row {
  const values: Record<string, MappingValue[]> = {};
  for (const row of Array.isArray(legacy) ? legacy : []) {
    if (!isRow(row) || typeof row.id !== "string" || typeof row.kind !== "string") continue;
    const claims = (Array.isArray(row.claims) ? row.claims : []).filter((c): c is Row => isRow(c) && typeof c.claim === "number" && Number.isInteger(c.claim));
    const list = claims.map((entry) => legacyValue(row.kind as string, entry));
    const scores = scoreClaims(list);
    for (const value of list) {
      const score = scores.get(value.claim)?.score;
      if (score !== undefined) value.score = score;
    }
    values[row.id] = list;
  }
  return { values };
}

// ---------------------------------------------------------------- after a submitted chart

/**
 * The writes that follow a chart document submitted for a claim row: none
 * when the row is no claim mapping, the document is empty or the counts did
 * not change. `pair` reads the rows of the same patent and target.
 */
export async function recountChart(row: unknown, content: unknown, pair: () => Promise<unknown[]>): Promise<ScoreWrite[]> {
  const own = claimRow(row);
  const doc = readDocument(content);
  if (!own || !doc) return [];
  const counts = countChart(doc);
  if (countsUnchanged(own.value, counts)) return [];
  const rows = (await pair()).map(claimRow).filter((r) => r !== null);
  return chartScoreWrites(own, counts, rows).writes;
}

/** What the local store client runs for claim charts. */
export const mappingUpkeep: StoreUpkeep = { rewriteRefs, splitClaims, recount: recountChart };
