import { invoke } from "../../bridge";

const bytesOf = (value: unknown): Uint8Array =>
  value instanceof Uint8Array ? value : value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value as number[]);

/**
 * A fetch through the shell's HTTP client, so that requests to a server
 * leave from this computer. The body streams as the shell reads it; no
 * redirect is followed, so a request never ends up at another host.
 */
export const shellHttpFetch: typeof fetch = async (input, init) => {
  const url = String(input instanceof Request ? input.url : input);
  const signal = init?.signal ?? undefined;
  if (signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
  const headers: [string, string][] = [];
  new Headers(init?.headers).forEach((value, name) => headers.push([name, value]));
  const data = init?.body === undefined || init.body === null ? undefined : [...new Uint8Array(await new Response(init.body).arrayBuffer())];
  const rid = await invoke("plugin:http|fetch", { clientConfig: { method: init?.method ?? "GET", url, headers, data, maxRedirections: 0 } });
  const cancel = () => void invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", cancel, { once: true });
  const head = await invoke("plugin:http|fetch_send", { rid });
  if (signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        const chunk = bytesOf(await invoke("plugin:http|fetch_read_body", { rid }));
        if (chunk.length === 0 || chunk[chunk.length - 1] === 1) {
          signal?.removeEventListener("abort", cancel);
          controller.close();
        } else controller.enqueue(chunk.subarray(0, chunk.length - 1));
      } catch (error) {
        controller.error(error);
      }
    },
    cancel,
  });
  const nullBody = [101, 204, 205, 304].includes(head.status);
  return new Response(nullBody ? null : body, { status: head.status, headers: head.headers ?? [] });
};
