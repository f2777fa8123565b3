// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readPieces } from "./pieces";
import type { PmNode } from "./types";

const element = (...content: PmNode[]): PmNode => ({ type: "claimElement", attrs: { rowId: "r1" }, content });
const text = (t: string, marks?: PmNode["marks"]): PmNode => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });
const bold = { type: "bold" };
const interp = (parts: unknown[]) => ({ type: "interpretation", attrs: { parts } });

describe("reading pieces", () => {
  it("merges runs of the same marks and skips breaks", () => {
    const el = element(
      text("The "),
      text("clip", [bold]),
      { type: "hardBreak" },
      text(" of "),
      text("claim", [{ type: "claimReference", attrs: { claims: [1] } }]),
      text(" 1", [bold, { type: "claimReference", attrs: { claims: [1] } }]),
      text(" has a "),
      text("spring", [interp(["a coil"])]),
      text("s", [interp(["a coil"])]),
      text(" here", [interp(["other"])]),
    );
    expect(readPieces(el)).toEqual(["The clip of ", { text: "claim 1", claims: [1] }, " has a ", { text: "springs", interpretation: ["a coil"] }, { text: " here", interpretation: ["other"] }]);
  });

  it("gives copies of the parts, so changing them leaves the chart alone", () => {
    const parts = ["a coil", { type: "paragraph", paragraph: "0001", quote: "holds" }];
    const el = element(text("The "), text("spring", [interp(parts)]));
    const [, piece] = readPieces(el);
    expect(piece).toEqual({ text: "spring", interpretation: parts });
    if (typeof piece === "object" && "interpretation" in piece) (piece.interpretation[1] as Record<string, unknown>).quote = "changed";
    expect(parts[1]).toEqual({ type: "paragraph", paragraph: "0001", quote: "holds" });
  });
});
