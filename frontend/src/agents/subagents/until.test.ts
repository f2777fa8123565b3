// @vitest-environment node
import { describe, expect, it } from "vitest";
import { compileWait, parseUntil, UNTIL_TEXTS, type Cond } from "./until";
import { ARG_TEXTS, duration, readWaitArgs, waitLabel } from "./waitArgs";

const id = (x: string): Cond => ({ kind: "id", id: x });
const all = (...xs: string[]): Cond => ({ kind: "and", items: xs.map(id) });

describe("reading until", () => {
  it("reads the forms models write", () => {
    const table: [unknown, Cond][] = [
      ["a or b and c", { kind: "or", items: [id("a"), all("b", "c")] }],
      ['["k1","k2"]', all("k1", "k2")],
      ["['k1', 'k2']", all("k1", "k2")],
      [["k1", "k2"], all("k1", "k2")],
      ["all（k1，k2）", all("k1", "k2")],
      ['"\u200Bk1";', id("k1")],
      ["any(started)", { kind: "or", items: [{ kind: "started" }] }],
      ["phase(w1, Chart   the pairs)", { kind: "phase", workflow: "w1", stage: "Chart the pairs" }],
      ['phase(w1, "A, (B)")', { kind: "phase", workflow: "w1", stage: "A, (B)" }],
      ["notifications()", { kind: "notification", ids: [] }],
      ["(k1 and notification(k2, k2))", { kind: "and", items: [id("k1"), { kind: "notification", ids: ["k2"] }] }],
    ];
    for (const [text, tree] of table) expect(parseUntil(text, "root")).toEqual(tree);
  });

  it("refuses what it cannot read, with the fixed texts", () => {
    const deep = `${"all(".repeat(33)}k1${")".repeat(33)}`;
    const table: [string, string, "root" | "child"][] = [
      ["all()", UNTIL_TEXTS.empty, "root"],
      ["started()", UNTIL_TEXTS.startedCall, "root"],
      ["x".repeat(4_097), "until is 4097 characters, and one holds at most 4096. Name fewer ids, or wait twice.", "root"],
      [deep, UNTIL_TEXTS.nesting, "root"],
      ["and k1", UNTIL_TEXTS.leading, "root"],
      ["all(k1, k2", 'until has an unclosed "(" in "(k1, k2".', "root"],
      ["[k1, k2]", UNTIL_TEXTS.brackets, "root"],
      ['wait({until: "k1"})', UNTIL_TEXTS.waitCall, "root"],
      ["k57d1(Chart claim 1)", UNTIL_TEXTS.titled("k57d1"), "root"],
      ["every(k1)", 'until has no function "every". Use all(...), any(...), phase(...), notification(...).', "root"],
      ["phase(w1, Review)", 'until has no function "phase". Use all(...), any(...), notification(...).', "child"],
      ["k1 + k2", 'until could not be read at "+ k2": expected an id, notification(...), all(...), any(...) or started.', "child"],
    ];
    for (const [text, error, role] of table) expect(() => parseUntil(text, role), text.slice(0, 30)).toThrow(error);
    expect(() => parseUntil("any(started)", "external")).toThrow('until could not be read at "started)": expected an id, all(...) or any(...).');
    expect(() => parseUntil(`${"all(".repeat(32)}k1${")".repeat(32)}`, "root")).not.toThrow();
  });
});

describe("compiling a wait", () => {
  const compile = (cond: Cond | undefined, started: string[] = [], timeout?: number) =>
    compileWait({ cond, started, timeout, role: "root", since: 0, ceilingMs: 1_500_000 });

  it("waits on all started work by default, and on nothing when nothing started", () => {
    expect(compile(undefined, ["k1", "k2"]).alternatives).toEqual([[id("k1"), id("k2")]]);
    expect(compile(undefined).alternatives).toEqual([[]]);
    expect(compile(parseUntil("any(started)", "root"), ["k1", "k2"]).alternatives).toEqual([[id("k1")], [id("k2")]]);
  });

  it("expands and multiplies alternatives, drops duplicates, and adds the timeout before the ceiling", () => {
    const c = compile(parseUntil("(a or b) and (a or b)", "root"), [], 600);
    expect(c.alternatives.map((alt) => alt.map((a) => (a.kind === "id" ? a.id : a.kind)))).toEqual([["a"], ["a", "b"], ["b"], ["time"]]);
    expect([c.endsAt, c.timedOut]).toEqual([600_000, true]);
    expect(compile(undefined, [], 3_600)).toMatchObject({ endsAt: 1_500_000, timedOut: false });
  });

  it("refuses 65 alternatives and 65 ids", () => {
    const many = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${i}`).join(", ");
    expect(() => compile(parseUntil(`any(${many("a", 5)}) and any(${many("b", 13)})`, "root"))).toThrow(
      "until expands to 65 alternatives, and one wait follows at most 64. Simplify it, or wait twice.",
    );
    expect(() => compile(parseUntil(`all(${many("k", 65)})`, "root"))).toThrow("until names 65 ids, and one wait follows at most 64. Wait on their workflow, or wait twice.");
    expect(() => compileWait({ cond: parseUntil(`all(${many("k", 65)})`, "child"), started: [], role: "child", since: 0, ceilingMs: 1 })).toThrow(
      "until names 65 ids, and one wait follows at most 64. Split them across two waits.",
    );
  });
});

describe("wait arguments and labels", () => {
  it("checks timeout and the keys", () => {
    expect(readWaitArgs({ timeout: 30 }, "root")).toEqual({ timeout: 60, notes: [ARG_TEXTS.raised] });
    expect(readWaitArgs({ timeout: 3_000 }, "root").notes).toEqual(["timeout is in seconds, not milliseconds: for 3 seconds, write timeout: 3."]);
    expect(readWaitArgs('["k1"]', "root").cond).toEqual(all("k1"));
    const refused: [unknown, string][] = [
      [{ timeout: 1_800_000 }, "timeout is 1800000 seconds, and a wait lasts at most 86400 seconds (a day). For something later, use schedule. timeout is in seconds, not milliseconds: for 30 minutes, write timeout: 1800."],
      [{ timeout: 60_000 }, "timeout is in seconds, not milliseconds: for 1 minute, write timeout: 60."],
      [{ timeout: "600" }, ARG_TEXTS.timeoutType],
      [{ timeout: Number.NaN }, ARG_TEXTS.timeoutType],
      [{ seconds: 60 }, ARG_TEXTS.timeKey],
      [{ stage: "Review" }, ARG_TEXTS.stageKey],
      [{ ids: ["k1"] }, ARG_TEXTS.idKey],
    ];
    for (const [args, text] of refused) expect(() => readWaitArgs(args, "root")).toThrow(text);
  });

  it("labels a running wait", () => {
    const table: [unknown, string][] = [
      [{}, "Waiting for running work"],
      [{ timeout: 5_400 }, "Waiting 1 hour 30 minutes"],
      [{ until: "notification()" }, "Waiting for a message"],
      [{ until: "phase(w1, Review)" }, 'Waiting for "Review" to finish'],
      [{ until: "any(started)" }, "Waiting for the first to finish"],
      [{ until: "started" }, "Waiting for work to finish"],
      [{ until: "all(k1, k2)" }, "Waiting for 2 to finish"],
      [{ until: "any(k1, k2, k3)", timeout: 3_660 }, "Waiting for the first of 3, up to 1 hour 1 minute"],
      [{ until: "k1 or notification(k1)" }, "Waiting for 1 to finish or a message"],
      [{ until: "all(k1, any(k2, k3))" }, "Waiting for a condition"],
      [{ until: `phase(w1, ${"S".repeat(100)})` }, `Waiting for "${"S".repeat(100)}" to finish`.slice(0, 80)],
    ];
    for (const [args, label] of table) expect(waitLabel(args)).toBe(label);
    expect(duration(90_061)).toBe("1 day 1 hour");
  });
});
