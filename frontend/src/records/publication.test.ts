// @vitest-environment node
import { describe, expect, it } from "vitest";
import { canonicalPublicationNumber, citationPublicationNumber, citedPublicationNumbers, corpusDate, countryName, countryPrefix, isPublicationNumber, normaliseNumberInput, patentDocumentUrl, patentImageUrl, recordSeverity, REGIONAL_OFFICES, severity } from ".";

describe("publication numbers", () => {
  it("tells valid numbers", () => {
    const cases: [string, boolean][] = [["EP 1234567 A1", true], ["us-2001-123456", true], ["USD123456S", true], ["USRE12345", true], ["EP12345", false], ["E1234567", false]];
    for (const [text, ok] of cases) expect(isPublicationNumber(text), text).toBe(ok);
  });

  it("writes the canonical form", () => {
    const cases: [string, string][] = [
      ["US2001123456", "US20010123456"],
      ["US2000123456", "US2000123456"],
      ["US2001123456A1", "US20010123456A1"],
      ["US2001123456W", "US2001123456W"],
      ["USD123456S1", "USD123456S"],
      ["us 7,123,456 b2", "US7123456B2"],
      ["EP-1234567-A1", "EP1234567A1"],
    ];
    for (const [text, canonical] of cases) expect(canonicalPublicationNumber(text), text).toBe(canonical);
  });

  it("finds numbers cited in text, JP only in its plain form", () => {
    const cases: [string, string[]][] = [
      ["see WO 99/12345 and WO2004/123456", ["WO1999012345", "WO2004123456"]],
      ["WO 05/1234 is too short", []],
      ["as in EP-A-1 234 567 and DE 102005 A1", ["EP1234567A", "DE102005A1"]],
      ["JP-A-2001123456 and JP 2001123456 A", []],
      ["JP2001123456A and US2001123456A1", ["JP2001123456A", "US20010123456A1"]],
    ];
    for (const [text, numbers] of cases) expect(citedPublicationNumbers(text), text).toEqual(numbers);
    expect(citationPublicationNumber({ type: "npl", publication_number: "EP1234567", text: "Smith 2020" })).toBeNull();
    expect(citationPublicationNumber({ type: "patent", publication_number: "ep 1234567 b1", text: "US9999999" })).toBe("EP1234567B1");
    expect(citationPublicationNumber({ type: "patent", text: "cited: US9999999 B2" })).toBe("US9999999B2");
  });

  it("normalises user input and its country prefix", () => {
    expect(normaliseNumberInput("ep-1.234/567 (a1)’")).toBe("EP1234567A1");
    expect(countryPrefix("wo 99/1")).toBe("WO");
    expect(countryPrefix("XX123")).toBeNull();
  });

  it("addresses documents only for canonical numbers", () => {
    expect(patentDocumentUrl("https://docs.example/p/", "EP1234567")).toBe("https://docs.example/p/EP1234567/EP1234567.json");
    for (const bad of ["EP1/../x", "ep1", "EP 1", ""]) expect(patentDocumentUrl("https://d", bad), bad).toBeNull();
    expect(patentImageUrl("https://d", "EP1", "fig-1.png")).toBe("https://d/EP1/fig-1.png");
    expect(patentImageUrl("https://d", "EP1", "../x.png")).toBeNull();
  });
});

describe("countries, dates and severity", () => {
  it("names countries and offices", () => {
    expect([countryName("WO"), countryName("KR"), countryName("GB"), countryName("ZZ")]).toEqual(["WIPO (PCT)", "South Korea", "United Kingdom", "ZZ"]);
    expect([...REGIONAL_OFFICES].sort()).toEqual(["AP", "EA", "EP", "GC", "OA", "WO"]);
  });

  it("reads corpus dates", () => {
    const cases: [unknown, number | null][] = [
      [1700000000, 1_700_000_000_000],
      [1_700_000_000_000, 1_700_000_000_000],
      ["20240131", Date.UTC(2024, 0, 31)],
      ["20240231", null],
      ["1700000000", 1_700_000_000_000],
      ["0", null],
      [" ", null],
      ["2024-01-31T00:00:00Z", Date.UTC(2024, 0, 31)],
      ["soon", null],
      [null, null],
    ];
    for (const [value, ms] of cases) expect(corpusDate(value), String(value)).toBe(ms);
  });

  it("buckets scores and takes a record's best independent claim", () => {
    const cases: [unknown, string | null][] = [[1, "Critical (100%)"], [1.2, "Critical (100%)"], [0.81, "High (81-99%)"], [4 / 5, "Medium (61-80%)"], [0.61, "Medium (61-80%)"], [3 / 5, "Low (0-60%)"], [0, "Low (0-60%)"], [-0.1, null], [NaN, null]];
    for (const [score, bucket] of cases) expect(severity(score), String(score)).toBe(bucket);
    expect(recordSeverity([{ score: 0.5 }, { score: 1, dependsOn: [1] }])).toBe("Low (0-60%)");
    expect(recordSeverity([{ score: 0.9, dependsOn: [1] }, { score: 0.7, dependsOn: 1 }])).toBe("High (81-99%)");
    expect(recordSeverity([])).toBeNull();
  });
});
