// @vitest-environment node
import { describe, expect, it } from "vitest";
import { stablePrompt, type StableSwitches } from "./stable";

const headings = (text: string) => text.split("\n").filter((l) => l.startsWith("# "));

describe("stablePrompt", () => {
  it("joins its parts by kind and switches, in order", () => {
    const cases: Array<[StableSwitches, string[]]> = [
      [{}, ["# Scripts", "# Subagents", "# Running inside the Zentrova app"]],
      [{ kind: "app", workflows: true }, ["# Scripts", "# Subagents", "# Workflows", "# Running inside the Zentrova app"]],
      [{ kind: "subagent", workflows: true, apps: true }, ["# Scripts", "# Running as a subagent"]],
    ];
    for (const [switches, expected] of cases) expect([switches, headings(stablePrompt(switches))]).toEqual([switches, expected]);
  });

  it("separates the parts by one blank line and stays the same for the same input", () => {
    const text = stablePrompt({ kind: "app", workflows: true, apps: true });
    for (const heading of ["# Subagents", "# Workflows", "# Running inside the Zentrova app"]) {
      expect(text).toContain(`.\n\n${heading}\n`);
    }
    expect(text).not.toContain("\n\n\n");
    expect(stablePrompt({ kind: "app", workflows: true, apps: true })).toBe(text);
    // Building apps only adds to the app part.
    expect(text.startsWith(stablePrompt({ kind: "app", workflows: true }))).toBe(true);
    expect(text).not.toBe(stablePrompt({ kind: "app", workflows: true }));
  });
});
