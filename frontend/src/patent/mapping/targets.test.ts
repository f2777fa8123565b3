// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normaliseTarget } from "./targets";

describe("chart targets", () => {
  it.each<[Parameters<typeof normaliseTarget>[0], string, ReturnType<typeof normaliseTarget>]>([
    ["patent", "EP2+EP1", { ok: true, target: "EP1+EP2" }],
    ["patent", " EP3 + EP1+EP2", { ok: true, target: "EP1+EP2+EP3" }],
    ["product", "l0cproduct", { ok: true, target: "l0cproduct" }],
    ["patent", "EP1+EP1", { ok: false, error: "EP1+EP1 names a target twice or not at all." }],
    ["patent", "EP1+", { ok: false, error: "EP1+ names a target twice or not at all." }],
    ["paper", "", { ok: false, error: " names a target twice or not at all." }],
    ["product", "p1+p2", { ok: false, error: "A mapping against a product has one target; only patent targets combine." }],
    ["standard", "etsi:1+etsi:2", { ok: false, error: "A mapping against a standard has one target; only patent targets combine." }],
  ])("%s %j", (kind, target, answer) => {
    expect(normaliseTarget(kind, target)).toEqual(answer);
  });
});
