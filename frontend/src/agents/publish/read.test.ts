// @vitest-environment node
import { describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { readMessages, viewStatus, withPartial, withTail } from "./read";
import { TURN_FUNCTIONS as F } from "./texts";

describe("reading a published conversation", () => {
  it("reads 16 messages a page, newest first, and hands them back joined, oldest first", async () => {
    const cloud = new FakeCloud().on(F.messages, {
      page: [
        { message: "r1", role: "assistant", parts: [{ type: "text", text: "b" }], index: 2 },
        { message: "r1", role: "assistant", parts: [{ type: "step-start" }], index: 1 },
        { message: "u1", role: "user", parts: [{ type: "text", text: "q" }], index: 0 },
      ],
      continueCursor: "c2",
      isDone: false,
    });
    const page = await readMessages(cloud, "agent-1", "c1");
    expect(cloud.calls[0]!.args).toEqual({ agent: "agent-1", paginationOpts: { numItems: 16, cursor: "c1" } });
    expect(page).toEqual({
      messages: [
        { id: "u1", role: "user", parts: [{ type: "text", text: "q" }] },
        { id: "r1", role: "assistant", parts: [{ type: "step-start" }, { type: "text", text: "b" }] },
      ],
      cursor: "c2",
      done: false,
    });
  });

  const tail = [{ type: "step-start" }, { type: "text", text: "Hello" }];
  it.each([
    ["continues a text part of exactly that length", { part: 1, length: 5, text: " world" }, "Hello world"],
    ["skips a part of another length", { part: 1, length: 4, text: " world" }, "Hello"],
    ["skips a part that is not text", { part: 0, length: 0, text: "x" }, "Hello"],
    ["skips a missing part", { part: 4, length: 5, text: "x" }, "Hello"],
  ])("the cloud's partial text %s", (_name, partial, text) => {
    expect(withPartial(tail, partial)[1]!.text).toBe(text);
  });

  it("leaves a truncated text part as it is", () => {
    expect(withPartial([{ type: "text", text: "Hello", truncated: true }], { part: 0, length: 5, text: "!" })[0]!.text).toBe("Hello");
  });

  it("lays the tail on the stored reply, or shows it as a new message", () => {
    const stored = [{ id: "r1", role: "assistant", parts: [{ type: "text", text: "a" }] }];
    expect(withTail(stored, "r1", [{ type: "text", text: "b" }])[0]!.parts).toHaveLength(2);
    expect(withTail(stored, "r2", [{ type: "text", text: "b" }]).map((m) => m.id)).toEqual(["r1", "r2"]);
  });

  it.each([
    [{ state: "failed" }, "error"],
    [{ state: "running" }, "streaming"],
    [{ state: "waiting", held: true }, "streaming"],
    [{ state: "waiting", seenAt: 5 }, "streaming"],
    [{ state: "waiting" }, "submitted"],
    [{ state: "pending" }, "submitted"],
    [{ state: "completed" }, "ready"],
    [null, "ready"],
  ])("status of %j is %s", (turn, status) => {
    expect(viewStatus(turn)).toBe(status);
  });
});
