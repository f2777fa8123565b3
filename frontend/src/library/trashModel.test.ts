// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DAY_MS, deletedBy, emptyTrashQuestion, groupLocation, groupSummary, groupTrash, mergeTrash, purgeQuestion, purgeText, type TrashItem } from "./trashModel";

const item = (id: string, extra: Partial<TrashItem> = {}): TrashItem => ({ _id: id, kind: "page", names: [id], deletedAt: 100, purgeAt: 100 + 7 * DAY_MS, count: 1, ...extra });

describe("trash rows", () => {
  it("mixes device rows in while they are not older than the last cloud row", () => {
    const cloud = [item("c1", { deletedAt: 50 }), item("c2", { deletedAt: 30 })];
    const local = [item("l1", { deletedAt: 40 }), item("l2", { deletedAt: 10 })];
    expect(mergeTrash(cloud, local, false).map((r) => r._id)).toEqual(["c1", "l1", "c2"]);
    expect(mergeTrash(cloud, local, true).map((r) => r._id)).toEqual(["c1", "l1", "c2", "l2"]);
    expect(mergeTrash([], local, false)).toEqual([]);
  });

  it("groups records removed in one step, summing counts and apps and keeping the earliest purge", () => {
    const db = { id: "d1", name: "Alpha" };
    const rows = [
      ...["EP1", "EP2", "EP3"].map((n, i) => item(n, { kind: "patent", step: "s1", database: db, purgeAt: 1000 - i, apps: i })),
      item("EP4", { kind: "patent", step: "s2", database: db }),
      item("pg", { kind: "page", step: "s1", database: db }),
    ];
    const groups = groupTrash(rows);
    expect(groups.map((g) => [groupSummary(g), g.count, g.apps, g.purgeAt, g.names])).toEqual([
      ["3 patents", 3, 3, 998, ["EP1", "EP2", "EP3"]],
      ["Patent EP4", 1, 0, 100 + 7 * DAY_MS, ["EP4"]],
      ["Page pg", 1, 0, 100 + 7 * DAY_MS, ["pg"]],
    ]);
    expect(groupLocation(groups[0])).toBe("Alpha");
  });

  it.each<[Partial<TrashItem>, string, string]>([
    [{ kind: "folder", names: ["Mine"] }, "Mine", "Library"],
    [{ kind: "folder", names: ["Mine"], count: 4 }, "4 items", "Library"],
    [{ kind: "mapping", names: [], database: { id: "d", name: "" } }, "Untitled claim chart", "Untitled database"],
    [{ kind: "mapping", names: ["EP1 vs W1"], count: 2, database: { id: "d", name: "B" } }, "2 claim charts", "B"],
    [{ kind: "database", names: ["Alpha"], database: { id: "d", name: "Alpha" } }, "Database Alpha", "Library"],
  ])("summarises %j as %s in %s", (extra, summary, location) => {
    const [group] = groupTrash([item("x", extra)]);
    expect([groupSummary(group), groupLocation(group)]).toEqual([summary, location]);
  });

  it("tells who deleted", () => {
    const members = [{ userId: "u2", name: "Bo" }];
    const me = { id: "u1", name: "Ann" };
    const cases: [Partial<TrashItem>, string][] = [
      [{ cause: "undo", user: "u2" }, "Removed by undo"],
      [{ agent: { id: "a", title: "Prior art search" } }, "Prior art search"],
      [{ agent: { id: "a", title: "" } }, "Agent"],
      [{ user: "u2" }, "Bo"],
      [{ user: "u1" }, "Ann"],
      [{ local: true, user: "" }, "Ann"],
      [{ user: "u9" }, "Former member"],
    ];
    for (const [extra, who] of cases) expect(deletedBy(groupTrash([item("x", extra)])[0], members, me)).toBe(who);
  });

  it("counts the days to the purge", () => {
    const cases: [number, string][] = [
      [7 * DAY_MS - 1_000, "Deleted permanently in 7 days"],
      [3 * DAY_MS + 5, "Deleted permanently in 3 days"],
      [2.6 * DAY_MS, "Deleted permanently in 3 days"],
      [DAY_MS, "Deleted permanently in 1 day"],
      [DAY_MS - 1, "Deleted permanently soon"],
      [-5, "Deleted permanently soon"],
    ];
    expect(cases.map(([left]) => purgeText(left, 0))).toEqual(cases.map(([, text]) => text));
  });

  it("asks before purging and emptying", () => {
    const patents = groupTrash([1, 2, 3].map((n) => item(`EP${n}`, { kind: "patent", step: "s", database: { id: "d" } })));
    const cases: [TrashItem[][], string][] = [
      [[[item("Alpha", { kind: "database", apps: 1 })]], '"Alpha" will be deleted permanently, including 1 app.'],
      [[[item("x", { kind: "folder", names: [] })]], '"Untitled folder" and everything inside it will be deleted permanently.'],
      [[patents[0].rows], "3 patents will be deleted permanently."],
      [[[item("a", { apps: 2 })], [item("b", { kind: "note", count: 4 })]], "5 items will be deleted permanently, including 2 apps."],
    ];
    for (const [groups, question] of cases) expect(purgeQuestion(groups.flatMap((rows) => groupTrash(rows)))).toBe(question);
    expect(emptyTrashQuestion([item("a", { user: "u1" }), item("b", { local: true })], "u1")).toBe("Everything in the trash will be deleted permanently.");
    expect(emptyTrashQuestion([item("a", { user: "u2" })], "u1")).toBe("Everything in the trash will be deleted permanently. This includes items other members deleted.");
  });
});
