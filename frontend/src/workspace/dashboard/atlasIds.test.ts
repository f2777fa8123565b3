// @vitest-environment node
import { expect, it } from "vitest";
import atlas from "world-atlas/countries-110m.json";
import { COUNTRY_NAMES, REGIONAL_OFFICES } from "../../records";
import { ATLAS_IDS } from "./atlasIds";

it("gives every country of the record kinds a shape of the atlas, except the regional offices and the two too small to draw", () => {
  const shapes = new Set((atlas as { objects: { countries: { geometries: { id?: string }[] } } }).objects.countries.geometries.map((g) => g.id));
  const countries = Object.keys(COUNTRY_NAMES).filter((c) => !REGIONAL_OFFICES.has(c));
  expect(Object.keys(ATLAS_IDS).sort()).toEqual(countries.sort());
  expect(countries.filter((c) => !shapes.has(ATLAS_IDS[c]))).toEqual(["HK", "SG"]);
  expect(new Set(Object.values(ATLAS_IDS)).size).toBe(countries.length);
});
