// @vitest-environment node
import { describe, expect, it } from "vitest";
import { agentScope, createWindowStore, windowsIn } from "./store";

function store() {
  let n = 0;
  const s = createWindowStore({ uuid: () => `u${++n}` });
  const released: string[] = [];
  s.getState().onRelease((key) => released.push(key));
  return { s, api: s.getState(), released, windows: () => s.getState().windows };
}

describe("opening windows", () => {
  it("focuses a blank twin with the same prompt and skills, and opens another otherwise", () => {
    const { api, windows } = store();
    const first = api.open("db1", { prompt: "Compare these", skills: ["a", "b"] });
    api.open("db1", { prompt: "Other" });
    expect(api.open("db1", { prompt: "Compare these", skills: ["a", "b"] })).toBe(first);
    expect(windows()).toHaveLength(2);
    expect(windowsIn({ windows: windows() }, "db1").at(-1)!.key).toBe(first);

    // Not blank twins: other skills, another scope, a draft, a seeded or full-page window.
    expect(api.open("db1", { prompt: "Compare these", skills: ["a"] })).not.toBe(first);
    expect(api.open("db2", { prompt: "Compare these", skills: ["a", "b"] })).not.toBe(first);
    api.setDraft(first, true);
    expect(api.open("db1", { prompt: "Compare these", skills: ["a", "b"] })).not.toBe(first);
    expect(windows()).toHaveLength(5);
  });

  it("seeds a new window with the seed, else the agent, else a spawn seed renewed on use", () => {
    const { s, api, windows } = store();
    const spawn = s.getState().spawnSeed;
    api.open("start");
    expect(windows()[0].seed).toBe(spawn);
    expect(s.getState().spawnSeed).not.toBe(spawn);
    api.open("start", { seed: "given" });
    api.open("start", { agentId: "ag1" });
    expect(windows().map((w) => w.seed)).toEqual([spawn, "given", "ag1"]);
  });

  it("focuses the agent's window in the scope, and moves it from the agent's own page keeping its key", () => {
    const { api, windows, released } = store();
    const own = api.open(agentScope("ag1"), { agentId: "ag1", page: true });
    const moved = api.open("db1", { agentId: "ag1", page: false });
    expect(moved).toBe(own);
    expect(windows()).toEqual([expect.objectContaining({ key: own, scope: "db1", agentId: "ag1", page: false })]);
    expect(api.open("db1", { agentId: "ag1" })).toBe(own);
    expect(windows()).toHaveLength(1);
    expect(released).toEqual([]);
  });
});

describe("showing an agent", () => {
  it("focuses, replaces the last focused window, opens beside a draft and leaves a full page alone", () => {
    const { api, windows, released } = store();
    const a = api.open("db1", { agentId: "ag1" });
    const b = api.open("db1", { agentId: "ag2" });
    api.focus(a);

    expect(api.show("db1", { agentId: "ag2" })).toBe(true);
    expect(windowsIn({ windows: windows() }, "db1").at(-1)!.key).toBe(b);

    api.focus(a);
    api.setTitle(a, "Old title");
    api.setMood(a, "heureux");
    expect(api.show("db1", { agentId: "ag3" })).toBe(true);
    const replaced = windows().find((w) => w.agentId === "ag3")!;
    expect(replaced.key).not.toBe(a);
    expect(replaced.frame).toBe(windows().find((w) => w.key === replaced.key)!.frame);
    expect(released).toEqual([a]);
    expect(api.open("db1", { agentId: "ag1" })).not.toBe(a); // ag1 was replaced away

    const d = api.open("db2", { prompt: "draft" });
    api.setDraft(d, true);
    expect(api.show("db2", { agentId: "ag4" })).toBe(true);
    expect(windowsIn({ windows: windows() }, "db2").map((w) => w.agentId)).toEqual([undefined, "ag4"]);

    const p = api.open("db3", { agentId: "ag5", page: true });
    expect(api.show("db3", { agentId: "ag6" })).toBe(false);
    expect(windowsIn({ windows: windows() }, "db3").map((w) => w.key)).toEqual([p]);
  });

  it("closing releases the key and drops what was kept for it", () => {
    const { s, api, released } = store();
    const a = api.open("db1", { agentId: "ag1" });
    api.setTitle(a, "T");
    api.setBrowserPage(a, "https://example.com/");
    api.setMood(a, "fier");
    api.close(a);
    expect(released).toEqual([a]);
    const st = s.getState();
    expect([st.titles, st.browserPages, st.moods, st.windows]).toEqual([{}, {}, {}, []]);
  });
});

describe("other operations", () => {
  it("adoptAgent drops the prefilled prompt and skills and keeps the key", () => {
    const { api, windows } = store();
    const k = api.open("start", { prompt: "Hello", skills: ["x"] });
    api.adoptAgent(k, "ag1");
    expect(windows()[0]).toMatchObject({ key: k, agentId: "ag1", prompt: "", skills: [] });
  });

  it("rehome moves a window and remembers the navigation, unless the agent is already there", () => {
    const { s, api, windows, released } = store();
    const k = api.open("start", { agentId: "ag1" });
    api.rehome(k, "db1", "/db1?p=agents");
    expect(windows()[0]).toMatchObject({ key: k, scope: "db1" });
    expect(s.getState().pendingScope).toEqual({ key: k, scope: "db1", navigation: "/db1?p=agents" });
    api.clearPendingScope();
    expect(s.getState().pendingScope).toBeNull();

    const again = api.open("start", { agentId: "ag1" });
    api.rehome(again, "db1");
    expect(windows().map((w) => w.key)).toEqual([k]);
    expect(released).toEqual([again]);
  });
});
