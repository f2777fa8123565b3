import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { MotionConfig } from "motion/react";
import { avatarSeed, MoodDriver, MOODS, toolErrors, type MoodFacts } from "./avatar";
import { Avatar } from "./Avatar";
import { ManualClock } from "./testing";
import { moodFacts } from "./AgentWindowView";

describe("avatar looks", () => {
  it.each([
    ["abc", 96354, "#e11d48", "capsule"],
    ["", 0, "#2563eb", "cercle"],
    // Long seeds overflow 32 bits: the shift wraps as a signed integer, and the hash stays the same everywhere.
    ["conversation-seed-with-a-long-name", 6874843227, "#c026d3", "squircle"],
  ])("seed %j", (seed, h, colour, shape) => {
    expect(avatarSeed(seed)).toEqual({ h, colour, shape });
  });

  it("draws the seed's shape and stands still under reduced motion", () => {
    render(
      <MotionConfig reducedMotion="always">
        <Avatar seed="abc" mood="heureux" label="Agent abc" />
      </MotionConfig>,
    );
    const svg = screen.getByRole("img", { name: "Agent abc" });
    expect(svg.getAttribute("data-shape")).toBe("capsule");
    expect(svg.querySelector("path")!.getAttribute("fill")).toBe("#e11d48");
    expect(svg.getAttribute("style") ?? "").not.toMatch(/translateY\((?!0)/);
  });
});

describe("moods", () => {
  function driver(randoms: number[] = []) {
    const clock = new ManualClock();
    const moods: string[] = [];
    let i = 0;
    const d = new MoodDriver({ clock, random: () => randoms[i++ % Math.max(1, randoms.length)] ?? 0, onMood: (m) => moods.push(m) });
    const at = (facts: Partial<MoodFacts>) => d.follow({ phase: "idle", toolErrors: 0, ...facts });
    return { clock, moods, d, at };
  }

  it("changes while working every 3,000 ms plus a random part, never to the same mood", () => {
    const { clock, moods, at } = driver([0, 0.5]); // pick the first, wait 3,000 + 1,250
    at({ phase: "working" });
    expect(moods).toEqual(["attentif"]);
    clock.advance(4_249);
    expect(moods).toHaveLength(1);
    clock.advance(1);
    expect(moods).toEqual(["attentif", "curieux"]);
    clock.advance(4_250 * 5);
    expect(moods.every((m, i) => i === 0 || m !== moods[i - 1])).toBe(true);
    expect(moods.every((m) => (MOODS.working as readonly string[]).includes(m))).toBe(true);
  });

  it("is startled for 2,500 ms by a new tool error, then works again", () => {
    const { clock, moods, at } = driver([0.99]);
    at({ phase: "working" });
    at({ phase: "working", toolErrors: 1 });
    expect(moods.at(-1)).toBe("colere");
    clock.advance(2_499);
    expect(moods.at(-1)).toBe("colere");
    clock.advance(1);
    expect(MOODS.working).toContain(moods.at(-1));
    at({ phase: "working", toolErrors: 1 }); // the same error again is no news
    expect(MOODS.working).toContain(moods.at(-1));
  });

  it.each<[string, Partial<MoodFacts>, [number, string][]]>([
    ["waiting", { phase: "waiting" }, [[0, "attentif"]]],
    ["resting", { phase: "resting" }, [[0, "somnolent"]]],
    ["stopped", { outcome: "stopped" }, [[0, "blase"]]],
    ["failed", { outcome: "failed" }, [[0, "triste"], [2_999, "triste"], [1, "somnolent"]]],
    ["done", { outcome: "done" }, [[0, "fier"], [1_500, "excite"], [1_499, "excite"], [1, "somnolent"]]],
  ])("%s", (_, facts, steps) => {
    const { clock, d, at } = driver([0.99]);
    at({ phase: "working" });
    at(facts);
    for (const [ms, mood] of steps) {
      clock.advance(ms);
      expect(d.mood).toBe(mood);
    }
    clock.advance(60_000);
    expect(d.mood).toBe(steps.at(-1)![1]);
  });

  it("is neutral when never active", () => {
    const { d, at, moods } = driver();
    at({});
    expect(d.mood).toBe("neutre");
    expect(moods).toEqual([]);
  });

  it("counts tool parts that failed or report a failure", () => {
    expect(
      toolErrors([
        { type: "text", text: "x" },
        { type: "tool-search", state: "output-error", errorText: "boom" },
        { type: "tool-fetch", state: "output-available", output: { ok: false } },
        { type: "dynamic-tool", state: "output-available", output: { error: "Not found" } },
        { type: "tool-fetch", state: "output-available", output: { ok: true, error: "" } },
      ]),
    ).toBe(3);
  });
});

describe("a window's mood facts", () => {
  const wait = (state: string) => ({ id: "r", role: "assistant", parts: [{ type: "tool-wait", toolCallId: "w1", state, input: {} }] });
  it.each<[string, Parameters<typeof moodFacts>, ReturnType<typeof moodFacts>]>([
    ["working", [{ messages: [], streaming: true, status: "streaming", stopped: false } as never, false, true], { phase: "working", toolErrors: 0 }],
    ["resting in a wait", [{ messages: [wait("input-available")], streaming: true, status: "streaming", stopped: false } as never, false, true], { phase: "resting", toolErrors: 0 }],
    ["asking", [{ messages: [wait("input-available")], streaming: true, status: "streaming", stopped: false } as never, true, true], { phase: "waiting", toolErrors: 0 }],
    ["stopped by the user", [{ messages: [wait("output-available")], streaming: false, status: "ready", stopped: true } as never, false, true], { phase: "idle", outcome: "stopped", toolErrors: 0 }],
    ["done", [{ messages: [], streaming: false, status: "ready", stopped: false } as never, false, true], { phase: "idle", outcome: "done", toolErrors: 0 }],
    ["failed", [{ messages: [], streaming: false, status: "error", stopped: false } as never, false, true], { phase: "idle", outcome: "failed", toolErrors: 0 }],
    ["never run here", [{ messages: [], streaming: false, status: "ready", stopped: true } as never, false, false], { phase: "idle", toolErrors: 0 }],
  ])("%s", (_name, args, facts) => expect(moodFacts(...args)).toEqual(facts));
});
