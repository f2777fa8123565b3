import { KINDS, RECORD_KINDS, type RecordKind } from "../../records";

export type TargetAnswer = { ok: true; target: string } | { ok: false; error: string };

const COMBINING = RECORD_KINDS.filter((kind) => KINDS[kind].combines).map((kind) => KINDS[kind].noun);

/**
 * The stored form of a chart's target: the ids joined by "+" in sorted order.
 * Only kinds that combine may name more than one id.
 */
export function normaliseTarget(kind: RecordKind, target: string): TargetAnswer {
  const ids = target.split("+").map((id) => id.trim());
  if (ids.some((id) => id === "") || new Set(ids).size !== ids.length) return { ok: false, error: `${target} names a target twice or not at all.` };
  if (ids.length > 1 && !KINDS[kind].combines)
    return { ok: false, error: `A mapping against a ${KINDS[kind].noun} has one target; only ${COMBINING.join(" and ")} targets combine.` };
  return { ok: true, target: [...ids].sort().join("+") };
}
