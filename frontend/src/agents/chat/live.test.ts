// @vitest-environment node
import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Publisher } from "../publish";
import { clock, textChunks, turnsCloud } from "../publish/testing";
import { startDelegatedTurns } from "./live";

const streamOf = (chunks: UIMessageChunk[]) =>
  new ReadableStream<UIMessageChunk>({
    start(c) {
      for (const chunk of chunks) c.enqueue(chunk);
      c.close();
    },
  });

describe("delegated turns on the page", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("publishes an accepted turn's reply under the page's holder, continued after a reconnect", async () => {
    const t = turnsCloud();
    t.cloud.on("turns:getManyByDevice", () => [{ _id: "t1" }]);
    t.cloud.on("turns:accept", () => ({ turn: "t1", agent: "a1", start: 2, resumes: true }));
    t.cloud.on("turns:getHistory", () => [{ id: "u1", role: "user", parts: [{ type: "text", text: "Find prior art" }] }]);
    const publisher = new Publisher({ cloud: t.cloud, holder: "holder-1", clock, log: () => {} });
    const seen: { messages: UIMessage[]; resume: unknown }[] = [];
    const transport: ChatTransport<UIMessage> = {
      sendMessages: async ({ messages, body }) => {
        seen.push({ messages, resume: (body as { resume?: unknown }).resume });
        return streamOf([{ type: "start" }, ...textChunks("x", "Three candidates found.", 3), { type: "finish" }]);
      },
      reconnectToStream: async () => null,
    };
    const target = new EventTarget();
    const live = startDelegatedTurns({ cloud: t.cloud, publisher, device: "dev-1", deviceName: "Lab PC", transportFor: () => transport, target });
    await vi.advanceTimersByTimeAsync(5_000);

    expect(t.calls("turns:accept").map((c) => c.args)).toEqual([{ turn: "t1", holder: "holder-1", device: "dev-1" }]);
    expect(seen[0].messages.map((m) => m.id)).toEqual(["u1"]);
    expect(String(seen[0].resume)).toMatch(/^Zentrova lost contact with this computer/);
    const settle = t.calls("turns:settle").map((c) => c.args);
    expect(settle).toEqual([expect.objectContaining({ turn: "t1", holder: "holder-1", outcome: "completed" })]);
    const written = [...(t.stored.get("t1") ?? []), ...((settle[0].parts as unknown[]) ?? [])];
    expect(written).toEqual(expect.arrayContaining([expect.objectContaining({ type: "data-notice", data: { text: "Continued after Lab PC reconnected." } })]));
    expect(written).toEqual(expect.arrayContaining([expect.objectContaining({ type: "text", text: "Three candidates found." })]));

    target.dispatchEvent(new Event("pagehide"));
    await vi.advanceTimersByTimeAsync(0);
    const releases = t.calls("turns:release").map((c) => c.args);
    expect(releases[0]).toEqual({ device: "dev-1", holder: "holder-1" });
    expect(releases[1]).toMatchObject({ device: "dev-1" });
    expect(releases[1].holder).not.toBe("holder-1");
    await live.stop();
  });
});
