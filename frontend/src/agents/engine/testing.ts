import { readUIMessageStream, type UIMessage, type UIMessageChunk } from "ai";
import { defaultAiSetup } from "../../settings/aiSetup";
import { defaultPolicies } from "../../settings/policies";
import { createResolver } from "../../ai/resolver";
import type { FakeAiSetup } from "../../test/fakeAiBridge";
import type { ChatMessage } from "./types";

/** A resolver whose own-key providers all reach the fake provider through the proxy. */
export function fakeResolver(ai: FakeAiSetup) {
  for (const key of ["anthropic_api_key", "openai_api_key", "gemini_api_key"]) ai.backEnd.secrets.set(key, `${key}-value`);
  const setup = { ...defaultAiSetup(), connected: ["anthropic-key", "openai-key", "gemini-key"] };
  return createResolver({ siteUrl: ai.fake.url, token: async () => "token", context: () => ({ setup, policies: defaultPolicies() }), warn: () => {} });
}

/** Reads a reply stream to its end: every chunk and the message it built. */
export async function readReply(stream: ReadableStream<UIMessageChunk>): Promise<{ chunks: UIMessageChunk[]; reply: ChatMessage }> {
  const chunks: UIMessageChunk[] = [];
  const [a, b] = stream.tee();
  const collect = (async () => {
    for await (const c of a as unknown as AsyncIterable<UIMessageChunk>) chunks.push(c);
  })();
  let reply: UIMessage | undefined;
  for await (const m of readUIMessageStream({ stream: b, onError: () => {} })) reply = m;
  await collect;
  return { chunks, reply: (reply ?? { id: "", role: "assistant", parts: [] }) as unknown as ChatMessage };
}

export const user = (id: string, text: string): ChatMessage => ({ id, role: "user", parts: [{ type: "text", text }] });
export const said = (id: string, text: string, parts: ChatMessage["parts"] = []): ChatMessage => ({
  id,
  role: "assistant",
  parts: [...parts, { type: "step-start" }, { type: "text", text }],
});
