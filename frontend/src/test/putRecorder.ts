// A storage stand-in on 127.0.0.1 for presigned uploads: records every request and answers 200, or what a test
// asks for one path (a status, a dropped connection, or no answer until the recorder closes).
import { createServer, type IncomingHttpHeaders, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: Buffer;
}

type Behaviour = { status: number } | "drop" | "hold";

export interface PutRecorder {
  /** "http://127.0.0.1:<port>". */
  base: string;
  /** Requests in arrival order, CORS preflights left out. */
  requests: RecordedRequest[];
  /** Requests to `path`, in order. */
  to(path: string): RecordedRequest[];
  fail(path: string, status: number): void;
  drop(path: string): void;
  /** Keeps `path` unanswered; resolves once its request has fully arrived. */
  hold(path: string): Promise<void>;
  close(): Promise<void>;
}

export async function startPutRecorder(): Promise<PutRecorder> {
  const requests: RecordedRequest[] = [];
  const behaviour = new Map<string, Behaviour>();
  const arrived = new Map<string, () => void>();
  const held: ServerResponse[] = [];
  const server = createServer((req, res) => {
    // The web view's origin differs from storage's, as in the product; storage allows it.
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Access-Control-Allow-Methods", "PUT");
    res.setHeader("Access-Control-Allow-Headers", "*");
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      if (req.method === "OPTIONS") return void res.writeHead(204).end();
      const path = req.url ?? "/";
      requests.push({ method: req.method ?? "", path, headers: req.headers, body: Buffer.concat(chunks) });
      const how = behaviour.get(path);
      arrived.get(path)?.();
      if (how === "drop") req.socket.destroy();
      else if (how === "hold") held.push(res);
      else res.writeHead(how?.status ?? 200).end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    to: (path) => requests.filter((r) => r.path === path),
    fail: (path, status) => void behaviour.set(path, { status }),
    drop: (path) => void behaviour.set(path, "drop"),
    hold: (path) => {
      behaviour.set(path, "hold");
      return new Promise<void>((resolve) => arrived.set(path, resolve));
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const res of held) res.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
