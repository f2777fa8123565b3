import type { FakeBridge } from "./fakeBridge";

export interface ShellTransfer {
  config: { url: string; method: string; headers: [string, string][]; data?: number[]; maxRedirections?: number };
  reader?: ReadableStreamDefaultReader<Uint8Array>;
}

/** Answers the shell's HTTP commands as the back end does, carrying each request out with this process's fetch. */
export function answerShellHttp(bridge: FakeBridge): Map<number, ShellTransfer> {
  const transfers = new Map<number, ShellTransfer>();
  let next = 1;
  bridge.answers["plugin:http|fetch"] = (args) => {
    transfers.set(next, { config: (args as { clientConfig: ShellTransfer["config"] }).clientConfig });
    return next++;
  };
  bridge.answers["plugin:http|fetch_send"] = async (args) => {
    const t = transfers.get((args as { rid: number }).rid)!;
    const response = await fetch(t.config.url, { method: t.config.method, headers: t.config.headers, body: t.config.data ? new Uint8Array(t.config.data) : undefined });
    t.reader = response.body!.getReader();
    return { status: response.status, headers: [...response.headers] };
  };
  bridge.answers["plugin:http|fetch_read_body"] = async (args) => {
    const { value, done } = await transfers.get((args as { rid: number }).rid)!.reader!.read();
    if (done) return new Uint8Array([1]).buffer;
    const out = new Uint8Array(value.length + 1);
    out.set(value);
    return out.buffer;
  };
  return transfers;
}
