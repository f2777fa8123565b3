// @vitest-environment node
import { describe, expect, it } from "vitest";
import { descriptionSigns } from "./referenceSigns";

const signsIn = (...texts: string[]) => descriptionSigns(texts.map((text, i) => ({ id: `p${i + 1}`, text })));

describe("reference signs of a description", () => {
  it.each([
    ["the housing 12 and arm 14a'", ["12", "14a'"]],
    ["5 mm", []],
    ["Figure 3", []],
    ["according to claim 1", []],
    ["FIG. 3 shows the housing 12, the lid 14 and 16 of the base 18", ["12", "14", "16", "18"]],
    ["the shaft 20 has a length of 5 mm and turns at 300 rpm", ["20"]],
    ["the lever (22) and the spring 24’", ["22", "24'"]],
    ["a gear 30 in the housing 12", ["30", "12"]],
    ["filed on 12 March 2019 with 3 embodiments", []],
    ["step S1 then the sensor S12 and unit AB100", ["S12", "AB100"]],
    ["das Gehäuse 12 und der Arm 14 mit 5 mm Abstand gemäß Anspruch 1", ["12", "14"]],
    ["le boîtier 12 et le bras 14 de 3 cm selon la revendication 2", ["12", "14"]],
    ["the portion 12.1 and the ribs 40-44", ["12.1", "40-44"]],
    ["the layer 5 is heated to 80 °C for 2 hours", ["5"]],
  ])("%s", (text, expected) => {
    expect([...signsIn(text).signs.keys()]).toEqual(expected);
  });

  it("lists each paragraph naming a sign once, and the name of its first mention", () => {
    const { signs } = signsIn("The housing 12 holds the arm 14.", "Arm 14 turns in the housing 12; the housing 12 is closed.", "Nothing here.");
    expect(signs.get("12")).toEqual({ sign: "12", name: "housing", paragraphs: ["p1", "p2"] });
    expect(signs.get("14")).toEqual({ sign: "14", name: "arm", paragraphs: ["p1", "p2"] });
  });

  it.each([
    ["Figure 4 is a view along the line A-A of Figure 3", { from: "A", to: "A" }],
    ["Fig. 2 zeigt einen Schnitt A-A durch das Gehäuse", { from: "A", to: "A" }],
    ["coupe II–II de la figure 1", { from: "II", to: "II" }],
    ["taken along section B'-B'", { from: "B'", to: "B'" }],
  ])("section line in %s", (text, line) => {
    const { sections, signs } = signsIn(text);
    expect(sections).toEqual([{ ...line, paragraphs: ["p1"] }]);
    expect([...signs.keys()]).toEqual([]);
  });

  it("never throws on odd text", () => {
    expect(() => signsIn("\u0000\uD800 12 '''' –– ( ) 99999 arm 1234567", "")).not.toThrow();
  });
});
