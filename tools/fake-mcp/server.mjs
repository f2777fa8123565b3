// A stand-in MCP server for the connector tests: JSON-RPC over streamable
// HTTP on 127.0.0.1. The path picks the behaviour, so one server serves every
// case; tests read back each request. Only Node's own modules.
import { createServer } from "node:http";

export const FAKE_TOOLS = [
  { name: "echo", description: "Repeats the text.", inputSchema: { type: "object", properties: { text: { type: "string" } } } },
  {
    name: "lookup",
    description: "Finds a record.",
    inputSchema: { type: "object", properties: { region: { type: "string", "x-mcp-header": "Region" }, id: { type: "string" } } },
  },
];

const rpc = (id, result) => ({ jsonrpc: "2.0", id, result });
const rpcError = (id, code, message, data) => ({ jsonrpc: "2.0", id, error: { code, message, ...(data ? { data } : {}) } });

function toolResult(name, args) {
  if (name === "echo") return { content: [{ type: "text", text: String(args?.text ?? "") }] };
  if (name === "lookup") return { content: [{ type: "text", text: "found" }], structuredContent: { id: args?.id ?? null } };
  if (name === "fails") return { isError: true, content: [{ type: "text", text: "first" }, { type: "text", text: "second" }] };
  if (name === "asks") return { resultType: "input_required" };
  if (name === "huge") return { content: [{ type: "text", text: "x".repeat(60000) }] };
  return null;
}

/** Starts the server; `close` ends it and every open connection. */
export async function startFakeMcp() {
  const requests = [];
  const state = { goneCalls: 0 };
  const sockets = new Set();
  const server = createServer((req, res) => {
    // A test's fetch reusing a pooled socket just as the server's keep-alive
    // time closes it would fail a call for no fault of the client.
    res.setHeader("connection", "close");
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      let message = null;
      try {
        message = JSON.parse(body);
      } catch {
        // Recorded as null.
      }
      const path = new URL(req.url, "http://127.0.0.1").pathname;
      requests.push({ path, method: req.method, headers: req.headers, body: message });
      const id = message?.id;
      const json = (status, value, headers = {}) => {
        res.writeHead(status, { "content-type": "application/json", ...headers });
        res.end(JSON.stringify(value));
      };
      const sse = (events, end = true) => {
        res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
        for (const e of events) res.write(`data: ${JSON.stringify(e)}\n\n`);
        if (end) res.end();
      };
      const answer = () => {
        if (message?.method === "tools/list") {
          if (path === "/paged") {
            const page = Number(message.params?.cursor ?? 0);
            return rpc(id, { tools: [{ name: `t${page}` }], ...(page < 20 ? { nextCursor: String(page + 1) } : {}) });
          }
          return rpc(id, { tools: path === "/gone" && state.goneCalls > 0 ? [FAKE_TOOLS[0]] : FAKE_TOOLS });
        }
        if (message?.method === "tools/call") {
          const result = toolResult(message.params?.name, message.params?.arguments);
          return result ? rpc(id, result) : rpcError(id, -32020, "no such tool");
        }
        return rpcError(id, -32601, "method not found");
      };
      switch (path) {
        case "/sse":
          return sse([{ jsonrpc: "2.0", method: "notifications/progress", params: { progress: 1 } }, answer()]);
        case "/cut":
          return sse([{ jsonrpc: "2.0", method: "notifications/progress", params: {} }]);
        case "/old":
          return json(400, rpcError(id, -32022, "unsupported protocol version", { supported: ["2025-06-18"] }));
        case "/auth":
          return json(401, { error: "unauthorized" }, { "www-authenticate": 'Bearer resource_metadata="https://auth.example/.well-known/oauth-protected-resource"' });
        case "/400":
          return json(400, { error: "bad" });
        case "/500":
          res.writeHead(500);
          return res.end("oops");
        case "/slow":
          return; // Never answers; the client's time-out ends it.
        case "/gone":
          if (message?.method === "tools/call" && message.params?.name === "lookup") {
            state.goneCalls++;
            return json(200, rpcError(id, -32020, "tool changed"));
          }
          return json(200, answer());
        default:
          return json(200, answer());
      }
    });
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
