import { describe, expect, it } from "vitest";
import { said, user } from "../engine/testing";
import type { ChatMessage } from "../engine/types";
import { ELSEWHERE_INTRO, FRESH_INTRO, messageText, missedMessages, SUMMARIZED_NOTE, transcriptBlock } from "./transcript";

describe("the transcript", () => {
  it("renders each kind of part", () => {
    const m: ChatMessage = {
      id: "r1",
      role: "assistant",
      parts: [
        { type: "text", text: "Looking." },
        { type: "tool-execute", toolCallId: "a", state: "output-available", input: { code: "x = 1; ".repeat(80) }, output: "y, ".repeat(1_100) },
        { type: "dynamic-tool", toolName: "show", toolCallId: "b", state: "output-available", input: { blob: "A".repeat(300) }, output: { kind: "tool-media", value: "two", parts: [{ data: "x" }, { data: "y" }] } },
        { type: "tool-search", toolCallId: "c", state: "output-error", input: {}, errorText: "bad query" },
        { type: "tool-fetch", toolCallId: "d", state: "input-available", input: { id: 1 } },
        { type: "data-notice", data: { text: "Compacted context" } },
        { type: "data-waiting", data: { text: "Usage limit reached" } },
        { type: "reasoning", text: "hidden" },
      ],
    };
    const [head, ...blocks] = messageText(m)!.split("\n\n");
    expect(head).toBe("Assistant:\nLooking.");
    expect(blocks[0]).toBe(`[Tool execute ${`{"code":"${"x = 1; ".repeat(80)}"}`.slice(0, 500)}]\n[Result: ${"y, ".repeat(1_100).slice(0, 2_000)}]`);
    expect(blocks[1]).toBe('[Tool show {"blob":"[binary data]"}]\n[Result: two (2 images)]');
    expect(blocks[2]).toBe("[Tool search {}]\n[Error: bad query]");
    expect(blocks[3]).toBe('[Tool fetch {"id":1}]\n[No result: the call did not finish]');
    expect(blocks.slice(4)).toEqual(["[Compacted context]", "[The reply stopped here because the model that wrote it hit a usage limit: Usage limit reached]"]);
    expect(messageText({ id: "u", role: "user", parts: [{ type: "file", filename: "a.pdf" }] })).toBe("User:\n[Attached file: a.pdf]");
  });

  it("keeps the newest messages that fit and says how many were left out", () => {
    const messages = [user("u1", "a".repeat(100)), said("r1", "b".repeat(100)), user("u2", "c".repeat(100)), said("r2", "d")];
    const block = transcriptBlock(messages, true, 130)!;
    expect(block).toBe(
      [FRESH_INTRO, SUMMARIZED_NOTE, `<transcript>\n[The first 2 messages are not shown]\n\nUser:\n${"c".repeat(100)}\n\nAssistant:\nd\n</transcript>`, "The user's new message:"].join("\n\n"),
    );
    expect(transcriptBlock(messages, false, 20)).toContain("<transcript>\n[The first 3 messages are not shown]\n\nAssistant:\nd");
    expect(transcriptBlock(messages.slice(1), false, 130)).toContain("[The first message is not shown]");
    expect(transcriptBlock(messages, false)!.startsWith(ELSEWHERE_INTRO)).toBe(true);
    expect(transcriptBlock([], true)).toBeUndefined();
  });

  it("finds what the program missed", () => {
    const messages = [user("u1", "a"), said("r1", "b"), user("u2", "c"), said("r2", "elsewhere"), user("u3", "new")];
    const ids = (list: ChatMessage[]) => list.map((m) => m.id);
    expect(ids(missedMessages(messages, "u1", false))).toEqual(["u2", "r2"]);
    expect(ids(missedMessages(messages, "u2", false))).toEqual([]);
    expect(ids(missedMessages(messages, "u2", true))).toEqual(["u1", "r1", "u2", "r2"]);
    expect(ids(missedMessages(messages, "gone", false))).toEqual(["u1", "r1", "u2", "r2"]);
  });
});
