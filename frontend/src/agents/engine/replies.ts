import { readUIMessageStream, type UIMessage, type UIMessageChunk } from "ai";
import type { ChatMessage } from "./types";

/** Reads a reply stream to its end: every chunk and the message it built. */
export async function readReply(stream: ReadableStream<UIMessageChunk>): Promise<{ chunks: UIMessageChunk[]; reply: ChatMessage }> {
  const chunks: UIMessageChunk[] = [];
  const [a, b] = stream.tee();
  const collect = (async () => {
    // Read by hand: WebKit's streams are not async iterable.
    const reader = a.getReader();
    for (let next = await reader.read(); !next.done; next = await reader.read()) chunks.push(next.value);
  })();
  let reply: UIMessage | undefined;
  for await (const m of readUIMessageStream({ stream: b, onError: () => {} })) reply = m;
  await collect;
  return { chunks, reply: (reply ?? { id: "", role: "assistant", parts: [] }) as unknown as ChatMessage };
}

