// A window's turn that the cloud recorded and this computer runs: the publisher runs it (with the history the
// cloud keeps) and mirrors every chunk, while the window reads the same chunks to show the reply as it streams.

import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import type { Publisher, Settled } from "../publish";
import { PUBLISH_TEXTS } from "../publish";

const ended = (error: string | undefined): ReadableStream<UIMessageChunk> =>
  new ReadableStream({
    start(c) {
      if (error) c.enqueue({ type: "error", errorText: error });
      c.close();
    },
  });

export function publishedTransport(
  publisher: Pick<Publisher, "run">,
  turn: string,
  engine: ChatTransport<UIMessage>,
  done: (settled: Settled) => void,
): ChatTransport<UIMessage> {
  return {
    sendMessages: ({ abortSignal }) =>
      new Promise<ReadableStream<UIMessageChunk>>((resolve) => {
        let shown = false;
        const relay: ChatTransport<UIMessage> = {
          async sendMessages(request) {
            const [mirrored, window] = (await engine.sendMessages(request)).tee();
            shown = true;
            resolve(window);
            return mirrored;
          },
          reconnectToStream: async () => null,
        };
        // The window's stop is the user's stop of the published turn.
        void publisher.run({ turn }, relay, abortSignal).then(
          (settled) => {
            if (!shown) resolve(ended(settled.outcome === "stopped" ? undefined : (settled.error ?? PUBLISH_TEXTS.couldNotStart)));
            done(settled);
          },
          (error: unknown) => {
            if (!shown) resolve(ended(error instanceof Error ? error.message : PUBLISH_TEXTS.couldNotStart));
            done({ outcome: "failed" });
          },
        );
      }),
    reconnectToStream: async () => null,
  };
}
