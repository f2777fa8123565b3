import { invoke } from "../bridge";

export interface ShellResponse {
  status: number;
  body: Uint8Array;
}

const bytesOf = (value: unknown): Uint8Array =>
  value instanceof Uint8Array ? value : value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value as number[]);

/**
 * One request through the shell's own HTTP client, read whole. Each body
 * chunk ends with a marker byte: 0 when more follows, and a lone 1 ends it.
 */
export async function shellFetch(url: string, options: { method?: string; headers?: Record<string, string> } = {}): Promise<ShellResponse> {
  const rid = await invoke("plugin:http|fetch", {
    clientConfig: { method: options.method ?? "GET", url, headers: Object.entries(options.headers ?? {}) },
  });
  const head = await invoke("plugin:http|fetch_send", { rid });
  const parts: Uint8Array[] = [];
  for (;;) {
    const chunk = bytesOf(await invoke("plugin:http|fetch_read_body", { rid }));
    if (chunk.length === 0 || chunk[chunk.length - 1] === 1) break;
    parts.push(chunk.subarray(0, chunk.length - 1));
  }
  const body = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    body.set(p, at);
    at += p.length;
  }
  return { status: head.status, body };
}
