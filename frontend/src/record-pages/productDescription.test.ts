import { describe, expect, it } from "vitest";
import { readChart, sourceOf } from "../workspace/dashboard/config";
import { DESCRIPTION_CHART_TEMPLATES } from "../workspace/dashboard/templates";

describe("the description's chart templates", () => {
  it.each(DESCRIPTION_CHART_TEMPLATES.map((t) => [t.label, t] as const))("%s reads back unchanged through the chart model", (label, t) => {
    const reading = readChart(t.config);
    expect(reading).toEqual({ ok: true, config: t.config });
    expect(t.config.title).toBe(label);
  });

  it("draw from every kind of record", () => {
    const sources = new Map(DESCRIPTION_CHART_TEMPLATES.map((t) => [t.label, sourceOf(t.config)]));
    expect([sources.get("Total products"), sources.get("Top venues"), sources.get("Standard status"), sources.get("Top inventors")]).toEqual(["products", "papers", "standards", "patents"]);
  });
});
