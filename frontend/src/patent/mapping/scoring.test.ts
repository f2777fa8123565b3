// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chartScoreWrites, scoreClaims, type ClaimRow } from "./scoring";
import type { MappingValue } from "./types";

const value = (claim: number, matched: number, total: number, extra: Partial<MappingValue> = {}): MappingValue => ({ kind: "patent", claim, matched, total, ...extra });

describe("scoring the claims of a pair", () => {
  it("scores an independent claim over its chain and a dependent one over its own rows", () => {
    const plain = scoreClaims([value(1, 2, 4), value(2, 1, 1, { dependsOn: [1] }), value(3, 3, 4)]);
    expect(plain.get(1)?.score).toBe(0.5);
    expect(plain.get(2)?.score).toBe(1);
    expect(plain.get(2)).toMatchObject({ depth: 1, root: 1 });

    const leaning = scoreClaims([value(1, 2, 4, { references: [[3]] }), value(2, 1, 1, { dependsOn: [1] }), value(3, 3, 4)]);
    expect(leaning.get(1)).toMatchObject({ score: 5 / 8, ratio: 0.5, chain: [1, 3] });
    expect(leaning.get(2)?.score).toBe(1);
  });

  it("follows the best claim of each reference: shallowest, then highest ratio, then lowest number", () => {
    const scores = scoreClaims([
      value(1, 0, 2, { references: [[2, 3, 4]] }),
      value(2, 1, 2, { dependsOn: [5] }),
      value(3, 2, 2),
      value(4, 2, 2),
      value(5, 0, 2),
    ]);
    // 3 and 4 are independent and equal; 3 has the lower number. 2 is deeper.
    expect(scores.get(1)?.chain).toEqual([1, 3]);
  });

  it("ends in cycles and leaves out values without counts", () => {
    const scores = scoreClaims([
      value(1, 1, 2, { references: [[2]] }),
      value(2, 1, 1, { references: [[1]], dependsOn: [3] }),
      value(3, 0, 1, { dependsOn: [2] }),
      { kind: "patent", claim: 4, dependsOn: [1] },
    ]);
    expect(scores.get(1)).toMatchObject({ chain: [1, 2], score: 2 / 3 });
    expect(scores.get(2)).toMatchObject({ chain: [1, 2], depth: 1, root: 1 });
    expect(scores.get(3)).toMatchObject({ depth: 2, root: 1 });
    expect(scores.has(4)).toBe(false);
    // No independent claim in reach: the last independent one below, else the first.
    const circle = scoreClaims([value(1, 1, 1), value(2, 1, 1, { dependsOn: [3] }), value(3, 1, 1, { dependsOn: [2] }), value(5, 0, 1, { dependsOn: [4] })]);
    expect([circle.get(2)?.depth, circle.get(2)?.root, circle.get(5)?.root]).toEqual([Infinity, 1, 1]);
  });

  it("scores zero for a total of zero", () => {
    expect(scoreClaims([value(1, 0, 0)]).get(1)?.score).toBe(0);
  });
});

describe("the writes after a chart changed", () => {
  const row = (id: string, v: MappingValue): ClaimRow => ({ _id: id, value: v });
  const pair = [row("v1", value(1, 2, 4, { references: [], score: 0.5 })), row("v2", value(2, 1, 1, { dependsOn: [1], references: [], score: 1 })), row("v3", value(3, 3, 4, { references: [], score: 0.75 }))];

  it("writes the value, then the scores that moved", () => {
    const { writes, score } = chartScoreWrites(pair[0], { matched: 2, total: 4, references: [[3]] }, pair);
    expect(score).toBe(5 / 8);
    expect(writes).toEqual([{ fnName: "mappings:value", args: { id: "v1", value: { kind: "patent", claim: 1, matched: 2, total: 4, references: [[3]], score: 5 / 8 } } }]);

    const later = chartScoreWrites(pair[2], { matched: 1, total: 4, references: [] }, [row("v1", value(1, 2, 4, { references: [[3]], score: 5 / 8 })), pair[1], pair[2]]);
    expect(later.writes).toEqual([
      { fnName: "mappings:value", args: { id: "v3", value: { kind: "patent", claim: 3, matched: 1, total: 4, references: [], score: 0.25 } } },
      { fnName: "mappings:score", args: { id: "v1", score: 3 / 8 } },
    ]);
  });

  it("writes nothing when the counts are unchanged, and drops the counts of an emptied chart", () => {
    expect(chartScoreWrites(pair[1], { matched: 1, total: 1, references: [] }, pair)).toEqual({ writes: [], score: 1 });
    const emptied = chartScoreWrites(pair[1], { references: [] }, pair);
    expect(emptied).toEqual({ writes: [{ fnName: "mappings:value", args: { id: "v2", value: { kind: "patent", claim: 2, dependsOn: [1], references: [] } } }], score: null });
  });
});
