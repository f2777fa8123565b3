// @vitest-environment node
import { describe, expect, it } from "vitest";
import { BUILTIN_SKILLS, DEFAULT_PINNED } from "./builtins";
import { ICON_IDS, searchIcons } from "./icons";
import { pinnedSkillIds, togglePinned } from "./pins";

describe("built-in skills", () => {
  it("carry unique ids, known icons and numbered instructions", () => {
    expect(BUILTIN_SKILLS).toHaveLength(18);
    expect(new Set(BUILTIN_SKILLS.map((s) => s.id)).size).toBe(18);
    for (const s of BUILTIN_SKILLS) {
      expect(ICON_IDS).toContain(s.icon);
      expect(s.instructions).toMatch(/^# .+\n\n1\. /);
    }
    expect(BUILTIN_SKILLS.map((s) => s.id).slice(0, 2)).toEqual(DEFAULT_PINNED);
  });

  it("send jurisdiction-specific law through the claim interpretation skill", () => {
    const main = BUILTIN_SKILLS.find((s) => s.id === "claim-interpretation")!;
    expect(main.instructions).toContain("jurisdiction skill");
    for (const id of ["us", "upc", "ep", "de"])
      expect(BUILTIN_SKILLS.find((s) => s.id === `claim-interpretation-${id}`)!.instructions).toContain("Claim Interpretation");
  });
});

describe("pinned skills", () => {
  const device = [
    { id: "lskl" + "a".repeat(28), pinned: true },
    { id: "lskl" + "b".repeat(28), pinned: false },
  ];
  it.each([
    ["the defaults while the setting is absent", undefined, ["infringement-detection", "freedom-to-operate", device[0].id]],
    ["the setting without device ids", ["cloud_1", "lskl" + "b".repeat(28), "web-browsing"], ["cloud_1", "web-browsing", device[0].id]],
    ["an empty setting", [], [device[0].id]],
  ])("are %s, then the pinned device skills", (_, setting, expected) => {
    expect(pinnedSkillIds(setting, device)).toEqual(expected);
  });

  it("toggle an id in the setting", () => {
    expect(togglePinned(["a", "b"], "a")).toEqual(["b"]);
    expect(togglePinned(["b"], "a")).toEqual(["b", "a"]);
  });
});

describe("icon search", () => {
  it.each([
    ["  Open In ", ["open-in-browser"]],
    ["prior art", ["folder-search"]],
    ["zzz", []],
  ])("%j finds %j", (query, ids) => expect(searchIcons(query)).toEqual(ids));
});
