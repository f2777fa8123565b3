import { describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { conversationPlace, LocalConversation, SAVE_FAILED, START_FAILED } from "./places";
import { said, user } from "./testing";

describe("places", () => {
  it.each([
    [{ database: "l0cabc", selection: { runsInCloud: true, delegateTo: "pc" } }, "client"],
    [{ database: "db1", selection: { runsInCloud: true } }, "cloud"],
    [{ database: "db1", selection: { delegateTo: "pc", runsInCloud: true } }, "device"],
    [{ database: "db1", selection: {} }, "client"],
  ] as const)("%o runs on %s", (input, place) => expect(conversationPlace(input)).toBe(place));
});

describe("local conversation storage", () => {
  it("creates the conversation, then appends only unstored messages with the first user text as title", async () => {
    const cloud = new FakeCloud().on("agents:insert", "l0cagent1");
    const store = new LocalConversation(cloud);
    expect(await store.start({ database: "l0cdb", skills: ["s1"], connectors: [] })).toBe("l0cagent1");
    const first = [user("u1", "  Compare the claims  "), said("a1", "Sure")];
    await store.save(first);
    await store.save([...first, user("u2", "More"), said("a2", "Done")]);
    const calls = cloud.calls.map((c) => [c.name, c.args]);
    expect(calls[0]).toEqual(["agents:insert", { database: "l0cdb", skills: ["s1"] }]);
    expect(calls[1]).toEqual(["agents:append", { agent: "l0cagent1", messages: first, title: "Compare the claims" }]);
    expect((calls[2]![1] as { messages: { id: string }[] }).messages.map((m) => m.id)).toEqual(["u2", "a2"]);
    expect(store.persisted).toBe(4);
  });

  it("fails with its texts, keeping what was not stored for the next try", async () => {
    const cloud = new FakeCloud().on("agents:insert", () => {
      throw new Error("disk");
    });
    await expect(new LocalConversation(cloud).start({ database: "l0cdb" })).rejects.toThrow(START_FAILED);
    let fail = true;
    cloud.on("agents:append", () => {
      if (fail) throw new Error("disk");
    });
    const store = new LocalConversation(cloud, "l0cagent1");
    await expect(store.save([user("u1", "Hi")])).rejects.toThrow(SAVE_FAILED);
    fail = false;
    await store.save([user("u1", "Hi")]);
    expect(store.persisted).toBe(1);
  });
});
