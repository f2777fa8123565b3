import { describe, expect, it } from "vitest";
import { replyParts, TurnStream, type HarnessEvent } from "./events";
import { readReply } from "../engine/testing";

describe("harness events as reply parts", () => {
  it.each<[HarnessEvent, unknown[]]>([
    [{ type: "tool-start", id: "t", name: "execute" }, [{ type: "tool-input-start", toolCallId: "t", toolName: "execute", dynamic: true }]],
    [{ type: "tool-error", id: "t", message: "no" }, [{ type: "tool-output-error", toolCallId: "t", errorText: "no", dynamic: true }]],
    [{ type: "compacted", priorTokens: 50000 }, [{ type: "data-notice", data: { text: "Compacted context (50000 tokens)" } }]],
    [{ type: "compacted" }, [{ type: "data-notice", data: { text: "Compacted context" } }]],
    [{ type: "notification", notification: { id: "n1", from: "a", text: "x" } }, [{ type: "data-notification", id: "notification-n1", data: { id: "n1", from: "a", text: "x" } }]],
    [{ type: "limit", text: "Limit", until: 5 }, [{ type: "data-waiting", id: "waiting", data: { text: "Limit", until: 5 } }]],
    [{ type: "usage", inputTokens: 1, outputTokens: 2, cacheReadTokens: 0, cacheWriteTokens: 0 }, [{ type: "message-metadata", messageMetadata: { usage: { inputTokens: 1, outputTokens: 2, cacheReadTokens: 0, cacheWriteTokens: 0 } } }]],
    [{ type: "done", reason: "max_tokens" }, [{ type: "data-notice", data: { text: "Reply cut off at the output limit" } }, { type: "finish" }]],
    [{ type: "done", reason: "refusal" }, [{ type: "data-notice", data: { text: "Reply stopped by a refusal" } }, { type: "finish" }]],
    [{ type: "done", reason: "end_turn" }, [{ type: "finish" }]],
    [{ type: "session", sessionId: "s" }, []],
    [{ type: "control", requestId: "r" }, []],
  ])("%j", (event, parts) => {
    expect(replyParts(event)).toEqual(parts);
  });

  it("gives todos a fresh id each time", () => {
    const [a] = replyParts({ type: "todos", items: [] }) as Array<{ id: string }>;
    const [b] = replyParts({ type: "todos", items: [] }) as Array<{ id: string }>;
    expect(a!.id).not.toBe(b!.id);
  });

  it("starts the stream, ends it after done, and adds one error part on failure", async () => {
    const ok = new TurnStream();
    ok.push({ type: "text-start", id: "1" });
    ok.push({ type: "text-delta", id: "1", delta: "Hi" });
    ok.push({ type: "text-end", id: "1" });
    ok.push({ type: "done", reason: "end_turn" });
    ok.push({ type: "notice", text: "late" });
    expect((await readReply(ok.stream)).chunks.map((c) => c.type)).toEqual(["start", "text-start", "text-delta", "text-end", "finish"]);
    const failed = new TurnStream();
    failed.fail("Harness exited.");
    failed.fail("again");
    expect((await readReply(failed.stream)).chunks).toEqual([{ type: "start" }, { type: "error", errorText: "Harness exited." }]);
  });
});
