// A loopback stand-in for the export's file storage: zlib NDJSON column files
// behind presigned addresses, with entity tags so that a revalidation sees
// which files changed. No dependencies beyond Node.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { deflateSync } from "node:zlib";

/**
 * A column as an export writes it: line i is record i, an empty line no
 * value; the index holds the ids themselves, one a line.
 */
export function columnFile(attribute, values) {
  const line = (v) => (v === null || v === undefined ? "" : attribute === "index" ? String(v) : JSON.stringify(v));
  return deflateSync(Buffer.from(values.length > 0 ? `${values.map(line).join("\n")}\n` : ""));
}

/**
 * Starts the server; answers its handle once it listens. `put(database,
 * attribute, values | bytes)` stores a file, `manifest(database, version)`
 * lists every stored file of a database with its presigned address, and
 * `requests` records what was asked (path, the entity tag sent, the status).
 * An address without its signature is refused with 403, as storage refuses
 * an expired one.
 */
export async function startColumnFiles() {
  const signature = randomBytes(12).toString("hex");
  const files = new Map();
  const pathOf = (database, attribute) => `/${encodeURIComponent(database)}/${encodeURIComponent(attribute)}.ndjson.z`;

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const file = files.get(url.pathname);
    const sent = req.headers["if-none-match"] ?? null;
    let status;
    if (req.method !== "GET") status = 405;
    else if (url.searchParams.get("X-Signature") !== signature) status = 403;
    else if (!file) status = 404;
    else if (sent === file.etag) status = 304;
    else status = 200;
    handle.requests.push({ path: url.pathname, etag: sent, status });
    if (status !== 200) {
      res.writeHead(status, file && status === 304 ? { etag: file.etag } : {}).end();
      return;
    }
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": file.bytes.length, etag: file.etag });
    res.end(file.bytes);
  });

  const handle = {
    url: "",
    requests: [],
    /** Stores (or replaces) one column of a database; values are encoded, bytes kept as they are. */
    put(database, attribute, content) {
      const bytes = Buffer.isBuffer(content) || content instanceof Uint8Array ? Buffer.from(content) : columnFile(attribute, content);
      const etag = `"${createHash("sha256").update(bytes).digest("hex").slice(0, 16)}"`;
      files.set(pathOf(database, attribute), { database, attribute, bytes, etag });
    },
    /** The presigned address of one column. */
    address(database, attribute) {
      return `${handle.url}${pathOf(database, attribute)}?X-Expires=900&X-Signature=${signature}`;
    },
    /** The export manifest of a database: one entry per stored column. */
    manifest(database, exportVersion) {
      const entries = [...files.values()]
        .filter((f) => f.database === database)
        .map((f) => ({ attribute: f.attribute, key: `${database}/v${exportVersion}/${f.attribute}.ndjson.z`, url: handle.address(database, f.attribute) }));
      return { exportVersion, entries };
    },
    /** The requests for one column. */
    requestsFor(database, attribute) {
      return handle.requests.filter((r) => r.path === pathOf(database, attribute));
    },
    close() {
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  handle.url = `http://127.0.0.1:${server.address().port}`;
  return handle;
}
