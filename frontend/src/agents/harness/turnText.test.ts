// @vitest-environment node
import { describe, expect, it } from "vitest";
import { textHash } from "../engine/mark";
import { CONTEXT_INTRO, emptySection } from "../prompt/sections";
import { changedSections } from "./turnText";

describe("context sections sent by their stored hash", () => {
  it("sends new and changed sections, and an emptied one once in its empty form", () => {
    const first = changedSections({}, { date: "# Date\nMonday", skills: "# Skills\nA" });
    expect(first.text).toBe(`${CONTEXT_INTRO}\n\n# Date\nMonday\n\n# Skills\nA`);
    expect(changedSections(first.hashes, { date: "# Date\nMonday", skills: "# Skills\nA" }).text).toBeUndefined();
    const changed = changedSections(first.hashes, { date: "# Date\nTuesday", skills: "# Skills\nA" });
    expect(changed.text).toBe(`${CONTEXT_INTRO}\n\n# Date\nTuesday`);
    const emptied = changedSections(changed.hashes, { date: "# Date\nTuesday" });
    expect(emptied.text).toBe(`${CONTEXT_INTRO}\n\n${emptySection("skills")}`);
    expect(emptied.hashes.skills).toBe(textHash(emptySection("skills")));
    expect(changedSections(emptied.hashes, { date: "# Date\nTuesday" }).text).toBeUndefined();
  });
});
