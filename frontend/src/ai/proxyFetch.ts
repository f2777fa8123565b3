import { Channel, invoke } from "../bridge";
import { OWN_KEYS } from "./catalogue";

export type ProxyProvider = "anthropic" | "openai" | "gemini";

const DEFAULT_BASES: Record<ProxyProvider, string> = {
  anthropic: OWN_KEYS["anthropic-key"].baseUrl,
  openai: OWN_KEYS["openai-key"].baseUrl,
  gemini: OWN_KEYS["gemini-key"].baseUrl,
};

export const abortError = (): DOMException => new DOMException("The operation was aborted.", "AbortError");

type ProxyRecord =
  | { type: "status"; status: number; headers?: Record<string, string> }
  | { type: "chunk"; bytes: number[] }
  | { type: "done" }
  | { type: "error"; message: string };

// One page's requests are told apart by a running number.
let nextRequest = 0;

export const base64 = (bytes: Uint8Array): string => {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
};

async function bodyBytes(body: BodyInit | null | undefined): Promise<Uint8Array> {
  if (body === null || body === undefined) return new Uint8Array();
  return new Uint8Array(await new Response(body).arrayBuffer());
}

const NULL_BODY_STATUS = [101, 204, 205, 304];

/**
 * A fetch for the SDK clients of the user's own keys: the request goes to
 * the back end's proxy without a key, which adds the stored one. Only the
 * provider's own host (or the custom endpoint's) is let through.
 */
export function createProxyFetch(provider: ProxyProvider, customBaseUrl?: string): typeof fetch {
  const allowed = new URL(customBaseUrl || DEFAULT_BASES[provider]);
  return async (input, init) => {
    const request = input instanceof Request ? input : null;
    const url = new URL(request ? request.url : String(input));
    if (url.host !== allowed.host) throw new Error(`proxy-fetch: unexpected host ${url.host} for provider ${provider}`);
    const signal = init?.signal ?? request?.signal ?? undefined;
    if (signal?.aborted) throw abortError();
    const headers: Record<string, string> = {};
    new Headers(init?.headers ?? request?.headers).forEach((value, name) => {
      headers[name] = value;
    });
    const body = init?.body !== undefined ? await bodyBytes(init.body) : request ? new Uint8Array(await request.arrayBuffer()) : new Uint8Array();
    const cancel = `proxy-${provider}-${nextRequest++}`;

    return new Promise<Response>((resolve, reject) => {
      let controller: ReadableStreamDefaultController<Uint8Array> | null = null;
      let settled = false;
      let finished = false;
      const fail = (error: unknown) => {
        if (finished) return;
        finished = true;
        if (!settled) {
          settled = true;
          reject(error);
        } else controller?.error(error);
      };
      const onAbort = () => {
        fail(abortError());
        void invoke("cancel_ai_request", { id: cancel }).catch(() => {});
      };
      signal?.addEventListener("abort", onAbort, { once: true });
      const channel = new Channel<ProxyRecord>((record) => {
        if (finished) return;
        switch (record.type) {
          case "status": {
            const nullBody = NULL_BODY_STATUS.includes(record.status);
            const stream = nullBody
              ? null
              : new ReadableStream<Uint8Array>({
                  start: (c) => {
                    controller = c;
                  },
                });
            settled = true;
            resolve(new Response(stream, { status: record.status, headers: record.headers ?? {} }));
            if (nullBody) finished = true;
            break;
          }
          case "chunk":
            controller?.enqueue(new Uint8Array(record.bytes));
            break;
          case "done":
            finished = true;
            signal?.removeEventListener("abort", onAbort);
            controller?.close();
            break;
          case "error":
            signal?.removeEventListener("abort", onAbort);
            fail(new Error(record.message));
            break;
        }
      });
      const proxyHeaders: Record<string, string> = {
        provider,
        path: url.pathname + url.search,
        method: (init?.method ?? request?.method ?? "GET").toUpperCase(),
        "request-headers": base64(new TextEncoder().encode(JSON.stringify(headers))),
        cancel,
        channel: channel.toJSON(),
      };
      if (customBaseUrl) proxyHeaders.upstream = allowed.origin;
      invoke("proxy_ai_request", body, { headers: proxyHeaders }).catch((error: unknown) =>
        fail(error instanceof Error ? error : new Error(String(error))),
      );
    });
  };
}
