import { beforeEach, describe, expect, it } from "vitest";
import { LOCAL_STORAGE } from "../settings/keys";
import { analyzeOrientation, decideOrientation } from "./orientation";
import { MAX_REMEMBERED_ROTATIONS, rememberedRotation, rememberRotation } from "./rotationStore";
import { decodedFixture } from "./testing";
import { bilevelOf } from "./tokenize";

const analyse = (name: string) => analyzeOrientation(bilevelOf(decodedFixture(name))!);

describe("sheet orientation", () => {
  it("finds an upright sheet upright, whichever polarity it is stored in", () => {
    const upright = analyse("upright.tif");
    expect(upright).toEqual({
      version: 1,
      width: 1299,
      height: 709,
      dpi: 300,
      glyph: 36.5,
      orientation: "upright",
      votes: { h: 2, v: 0, tall: 8, wide: 0 },
      rotation: 0,
    });
    expect(analyse("upright-blackiszero.tif")).toEqual(upright);
  });

  it("finds a sheet whose numerals read bottom to top sideways, to be turned 90 degrees", () => {
    const sideways = analyse("sideways.tif");
    expect(sideways.orientation).toBe("sideways");
    expect(sideways.rotation).toBe(90);
    expect(sideways.votes.v).toBeGreaterThanOrEqual(2 * sideways.votes.h + 2);
    expect(sideways.votes.wide).toBeGreaterThan(sideways.votes.tall);
  });

  it("is unsure with fewer than five glyph candidates", () => {
    const blank = { data: new Uint8Array(100 * 13), width: 100, height: 100, photometric: 0, dpi: 300 };
    expect(analyzeOrientation(blank)).toMatchObject({ glyph: null, orientation: "unsure", rotation: 0, votes: { h: 0, v: 0, tall: 0, wide: 0 } });
  });

  it.each([
    [{ h: 0, v: 4, tall: 1, wide: 2 }, "sideways"],
    [{ h: 1, v: 3, tall: 4, wide: 3 }, "unsure"], // v + h < 6 and wide < tall
    [{ h: 1, v: 3, tall: 4, wide: 4 }, "sideways"],
    [{ h: 1, v: 3, tall: 4, wide: 2 }, "unsure"], // wide below 0.75 tall
    [{ h: 1, v: 5, tall: 4, wide: 3 }, "sideways"],
    [{ h: 0, v: 1, tall: 2, wide: 6 }, "unsure"], // few pairs and wide < 4 × tall
    [{ h: 0, v: 1, tall: 1, wide: 6 }, "sideways"],
    [{ h: 1, v: 2, tall: 1, wide: 6 }, "unsure"], // h + v is not below 3
    [{ h: 1, v: 1, tall: 1, wide: 4 }, "unsure"],
    [{ h: 0, v: 2, tall: 0, wide: 6 }, "sideways"],
    [{ h: 2, v: 0, tall: 0, wide: 0 }, "upright"],
    [{ h: 3, v: 2, tall: 9, wide: 0 }, "unsure"], // h below 2v
    [{ h: 5, v: 2, tall: 9, wide: 0 }, "upright"],
  ])("votes %j decide %s", (votes, orientation) => {
    expect(decideOrientation(votes)).toBe(orientation);
  });
});

describe("remembered figure rotation", () => {
  beforeEach(() => localStorage.clear());

  it("keys a figure by its address without the query; inline figures start upright", () => {
    rememberRotation("https://images.example/EP1/D1.tif?sig=abc", 90);
    expect(rememberedRotation("https://images.example/EP1/D1.tif?sig=other")).toBe(90);
    expect(rememberedRotation("https://images.example/EP1/D1.tif", true)).toBe(0);
    expect(rememberedRotation("https://images.example/EP1/D2.tif")).toBeNull();
    rememberRotation("https://images.example/EP1/D1.tif", -90);
    expect(rememberedRotation("https://images.example/EP1/D1.tif")).toBe(270);
  });

  it("keeps the newest entries, a choice made again counting as new", () => {
    // Full, oldest first, as that many choices leave it: each choice reads and writes the whole list, so making
    // them one by one held the test's thread for most of a minute on a busy machine, past the minute in which
    // Vitest's worker must hear back from its runner.
    const full = Array.from({ length: MAX_REMEMBERED_ROTATIONS }, (_, i) => [`f${i}`, 90]);
    localStorage.setItem(LOCAL_STORAGE.figureRotation, JSON.stringify(Object.fromEntries(full)));
    rememberRotation("f0", 180);
    rememberRotation("new", 270);
    const stored = JSON.parse(localStorage.getItem(LOCAL_STORAGE.figureRotation)!);
    expect(Object.keys(stored)).toHaveLength(MAX_REMEMBERED_ROTATIONS);
    expect(rememberedRotation("f1")).toBeNull();
    expect(rememberedRotation("f2")).toBe(90);
    expect(rememberedRotation("f0")).toBe(180);
    expect(rememberedRotation("new")).toBe(270);
  });

  it("reads a damaged entry as nothing remembered", () => {
    localStorage.setItem(LOCAL_STORAGE.figureRotation, "{not json");
    expect(rememberedRotation("f")).toBeNull();
    rememberRotation("f", 45);
    expect(rememberedRotation("f")).toBeNull();
    rememberRotation("f", 180);
    expect(rememberedRotation("f")).toBe(180);
  });
});
