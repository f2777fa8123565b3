// @vitest-environment node
import { describe, expect, it } from "vitest";
import { buildPrompt, contextText, CONTEXT_INTRO, emptySection, HEADINGS, SECTION_KEYS, sectionChanges, type PromptInput } from "./sections";
import { placeOf } from "./view";

const NOW = Date.UTC(2026, 11, 15, 14, 30);

const full: PromptInput = {
  user: { name: "Ada  Byron", email: "ada@example.org" },
  clock: { zone: "Europe/Paris", now: NOW },
  skills: ["triage", "claims", "triage"],
  memories: ["b-notes", "a-notes"],
  decisions: ["Scope: claims only"],
  database: "l0cabc",
  name: "Battery   housings",
  schedule: { id: "s1", title: "Weekly", cadence: "every week", run: 3, started: NOW, previous: NOW - 7 * 86_400_000, notify: true },
  monitor: { id: "m1", title: "Rivals", watching: "wf1", reported: 1, started: NOW },
  models: [{ id: "strong", label: "Strong" }, { id: "cheap", label: "Cheap" }],
  spend: { kind: "subscription", label: "Claude Max" },
  view: { kind: "patent", number: "EP1234567B1", held: false },
};

describe("buildPrompt sections", () => {
  it("come in the fixed order, each headed, with the fixed sentences", () => {
    const { sections } = buildPrompt(full);
    expect(Object.keys(sections)).toEqual(SECTION_KEYS.filter((k) => k !== "ids"));
    for (const [key, text] of Object.entries(sections)) expect(text.split("\n")[0]).toBe(HEADINGS[key as keyof typeof HEADINGS]);
    const lines = Object.values(sections).join("\n").split("\n");
    for (const sentence of [
      "Ada Byron, ada@example.org, is the signed-in user you are talking to, and the person notify reaches with to: 'me'.",
      "Today is Tuesday 15 December 2026 in the user's time zone, Europe/Paris.",
      "The user wants you to use these skills: claims, triage.",
      "Load each one with learn({ topic }) before you start, and again whenever its contents are no longer in your context.",
      "Read the ones that bear on the work in front of you with memorize({ name }) before you start.",
      "- a-notes",
      "- Scope: claims only",
      "The user has database l0cabc open in front of them, and this conversation runs inside it.",
      'It is titled "Battery housings".',
      "This is run 3, started Tuesday 15 December 2026 at 15:30.",
      "When you are done, e-mail the result with notify to 'me'.",
      'This turn was started by monitor m1, "Rivals", which follows wf1 and has reported 1 change so far.',
      "Strongest first.",
      "- strong (Strong)",
      "This conversation runs on Claude Max, and every subagent it starts draws on the same subscription.",
      "The user sent their latest message from patent EP1234567B1, which this database does not hold.",
    ]) {
      expect(lines).toContain(sentence);
    }
    expect(sections.memories!.indexOf("- a-notes")).toBeLessThan(sections.memories!.indexOf("- b-notes"));
  });

  it("speak to a subagent as a run and leave out what only a conversation has", () => {
    const { sections, stable } = buildPrompt({ ...full, kind: "subagent", agent: "ag2", parent: "ag1", group: "g1" });
    expect(Object.keys(sections)).toEqual(["signedIn", "date", "skills", "memories", "decisions", "research", "ids"]);
    expect(sections.signedIn).toContain("ada@example.org, is the account this run belongs to, and the person notify reaches with to: 'me'.");
    expect(sections.skills).toContain("Your task runs these skills: claims, triage.");
    expect(sections.research).toContain("This run works inside database l0cabc.");
    expect(sections.ids).toContain("ag2");
    expect(sections.ids).toContain("g1");
    expect(stable).toContain("# Running as a subagent");
  });

  it("list memories and decisions within their budgets, counting each line's length plus 3", () => {
    const names = Array.from({ length: 500 }, (_, i) => `memory-${String(i).padStart(13, "0")}`);
    const decisions = Array.from({ length: 300 }, (_, i) => `decision ${String(i).padStart(20, "0")}`);
    const { sections } = buildPrompt({ memories: names, decisions });
    const memoryLines = sections.memories!.split("\n");
    expect(memoryLines.filter((l) => l.startsWith("- ")).length).toBe(173);
    expect(memoryLines.at(-1)).toBe("327 more are not listed here. Call memorize with no arguments for the full list.");
    const decisionLines = sections.decisions!.split("\n").filter((l) => l.startsWith("- "));
    expect(decisionLines.length).toBe(Math.floor(4_096 / 32));
    expect(decisionLines[0]).toBe(`- ${decisions[0]}`);
    expect(sections.decisions!.split("\n").at(-1)).toBe(`${300 - 128} older decisions are not listed.`);
  });

  it("quote titles and ids on one line, cut to 120 characters", () => {
    const { sections } = buildPrompt({ database: `db\n${"x".repeat(200)}`, name: `A\t\ttitle ${"y".repeat(200)}` });
    expect(sections.research!.split("\n")[1]).toBe(`The user has database ${`db ${"x".repeat(200)}`.slice(0, 120)} open in front of them, and this conversation runs inside it.`);
    expect(sections.research).toContain(`It is titled "${`A title ${"y".repeat(200)}`.slice(0, 120)}".`);
    expect(buildPrompt({ database: "d1", name: "" }).sections.research).toContain("updateDatabase");
    expect(buildPrompt({ database: "d1", name: "", kind: "subagent" }).sections.research).not.toContain("updateDatabase");
  });

  it("say 1 change or n changes and leave a section out without its inputs", () => {
    expect(buildPrompt({ monitor: { ...full.monitor!, reported: 4 } }).sections.monitor).toContain("has reported 4 changes so far");
    expect(buildPrompt({ user: { name: "No mail" }, skills: [], memories: [], models: [] }).sections).toEqual({});
    expect(buildPrompt({ user: { email: "solo@example.org" } }).sections.signedIn).toContain("\nsolo@example.org is the signed-in user");
    expect(buildPrompt({ models: Array.from({ length: 50 }, (_, i) => ({ id: `m${i}`, label: `M${i}` })) }).sections.models!.split("\n").filter((l) => l.startsWith("- ")).length).toBe(40);
    expect(buildPrompt({ models: full.models, constrained: true }).sections.models).toContain("never by narrowing the fan-out");
    expect(buildPrompt({ clock: { zone: "Not/AZone", now: NOW } }).sections.date).toBe("# Date\nToday is Tuesday 15 December 2026 in the user's time zone, UTC.");
  });
});

describe("placeOf", () => {
  it("names each kind of view, and none without its ids", () => {
    const rows = Array.from({ length: 53 }, (_, i) => ({ id: `r${i}`, title: `Row ${i}` }));
    const cases: Array<[unknown, string | undefined]> = [
      [{ kind: "record", object: "product", record: "p1", page: "g1", title: "Drill" }, 'the record page of the product "Drill" (product p1, page g1)'],
      [{ kind: "record", object: "patent", record: "EP1", page: "g1" }, "the record page of patent EP1 (page g1)"],
      [{ kind: "app", app: "a1", commit: "c9", page: "g2", title: "Board" }, 'the app page "Board" of app a1, showing commit c9 (page g2)'],
      [{ kind: "table", page: "t1", title: "Rivals", objects: "products" }, 'the table page "Rivals" (page t1), which lists products'],
      [{ kind: "note", page: "n1" }, "the note page (page n1)"],
      [{ kind: "patent", number: "US1", held: true, cite: "claim 3" }, "patent US1, opened at claim 3"],
      [{ kind: "paper", id: "doi:1", title: "Cooling" }, 'the paper "Cooling" (doi:1)'],
      [{ kind: "standard", id: "IEC 1", clause: "4.2" }, "the standard (IEC 1), at clause 4.2"],
      [{ kind: "recordNote", object: "product", record: "p1", title: "Notes" }, 'the note "Notes" of product p1'],
      [
        { kind: "chart", patent: "EP2", object: "product", target: "p1", title: "Drill", claim: 1 },
        'the claim chart of patent EP2 against the product "Drill" (target p1), at claim 1',
      ],
      [
        { kind: "table", page: "t1", selection: { count: 2, rows: [{ id: "r1", title: "One" }, { id: "r2" }] } },
        'the table page (page t1), with 2 rows selected: "One" (r1), (r2)',
      ],
      [{ kind: "record", object: "product", page: "g1" }, undefined],
      [{ kind: "chart", patent: "EP2", object: "product" }, undefined],
      [{ kind: "patent", number: "  " }, undefined],
      [{ kind: "elsewhere" }, undefined],
      [null, undefined],
    ];
    for (const [view, place] of cases) expect([view, placeOf(view)]).toEqual([view, place]);
    const many = placeOf({ kind: "table", page: "t1", selection: { count: 60, rows } })!;
    expect(many).toContain('"Row 49" (r49) and 10 more');
    expect(many).not.toContain("r50");
    expect(buildPrompt({ view: { kind: "patent", number: "" } }).sections.view).toBeUndefined();
  });
});

describe("section changes", () => {
  it("send changed sections, an empty form once for one that went away, then nothing", () => {
    const first = buildPrompt(full).sections;
    expect(sectionChanges({}, first).map(([k]) => k)).toEqual(Object.keys(first));
    const { view: _gone, ...second } = first;
    const changes = sectionChanges(first, second);
    expect(changes).toEqual([["view", emptySection("view")]]);
    expect(changes[0]![1]).toBe("# Current view\nNo view of the app came with the latest message, so what the user has open now is not known.");
    const sent = { ...second, view: changes[0]![1] };
    expect(sectionChanges(sent, second)).toEqual([]);
    expect(sectionChanges(sent, first)).toEqual([["view", first.view]]);
    expect(contextText(changes)).toBe(`${CONTEXT_INTRO}\n\n${emptySection("view")}`);
  });

  it("have an empty form for every section, its heading first", () => {
    const forms = SECTION_KEYS.map(emptySection);
    expect(forms[0]).toBe("# Signed in\nNo account is signed in now.");
    expect(forms.map((f) => f.split("\n")[1])).toEqual([
      "No account is signed in now.",
      "The date is not known now.",
      "No skills are requested now.",
      "No memories are written down now.",
      "No decisions are recorded now.",
      "This conversation no longer runs inside a database.",
      "No agent ids are known now.",
      "This turn was not started by a schedule: the user sent it and may be watching.",
      "This turn was not started by a monitor: the user sent it and may be watching.",
      "No model list is available now.",
      "No view of the app came with the latest message, so what the user has open now is not known.",
    ]);
  });
});
