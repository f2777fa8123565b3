import type { CloudClient } from "../../cloud/client";

export type Row = Record<string, unknown>;
export const RECORD_KINDS = ["patent", "paper", "standard"] as const;
export const ATTRIBUTE_KINDS = ["patent", "product", "paper", "standard"] as const;
export const VALUE_PAGE = 200;

export type Fetcher = (url: string, init?: RequestInit) => Promise<Response>;

export const rows = (value: unknown): Row[] =>
  Array.isArray(value) ? value.filter((r): r is Row => typeof r === "object" && r !== null) : [];
export const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

async function inflate(bytes: Uint8Array): Promise<string> {
  const gzip = bytes[0] === 0x1f && bytes[1] === 0x8b;
  const body = new Response(bytes as BodyInit).body;
  if (!body) return "";
  return new Response(body.pipeThrough(new DecompressionStream(gzip ? "gzip" : "deflate"))).text();
}

/** Reads one cloud database piece by piece, for converting it and for archiving it. */
export class CloudDatabaseReader {
  constructor(
    readonly cloud: CloudClient,
    readonly id: string,
    readonly fetch: Fetcher,
  ) {}

  database = () => this.cloud.query<Row | null>("databases:get", { database: this.id });
  pages = async () => rows(await this.cloud.query("pages:getManyByDatabase", { database: this.id }));
  products = async () => rows(await this.cloud.query("products:getManyByDatabase", { database: this.id }));
  charts = async (page: string) => rows(await this.cloud.query("charts:getManyByPage", { database: this.id, page }));
  events = async () => rows(await this.cloud.query("events:getManyByDatabase", { database: this.id }));
  noteDocument = async (id: string) => (await this.cloud.query<Row | null>("notes:getSnapshot", { database: this.id, id }))?.content;
  mappingDocument = async (id: string) => (await this.cloud.query<Row | null>("mappings:getSnapshot", { database: this.id, id }))?.content;
  imageUrl = async (key: string) => text(await this.cloud.query("images:getUrl", { database: this.id, key }));

  /** Every attribute of the record kinds, each once. */
  async attributes(): Promise<Row[]> {
    const seen = new Set<string>();
    const all: Row[] = [];
    for (const object of ATTRIBUTE_KINDS)
      for (const attribute of rows(await this.cloud.query("attributes:getManyByDatabaseAndObject", { database: this.id, object }))) {
        const id = text(attribute._id);
        if (!id || seen.has(id)) continue;
        seen.add(id);
        all.push(attribute);
      }
    return all;
  }

  /** The record ids of a kind from the record index; a missing index is an empty one. */
  async recordIds(object: string): Promise<string[]> {
    const manifest = await this.cloud.query<Row | null>("records:getIndexManifest", { database: this.id, object });
    const url = text(manifest?.url);
    if (!url) return [];
    const response = await this.fetch(url);
    if (response.status === 404) return [];
    if (!response.ok) throw new Error(`index fetch failed: ${response.status}`);
    const removed = new Set(Array.isArray(manifest?.removed) ? manifest.removed : []);
    const lines = (await inflate(new Uint8Array(await response.arrayBuffer()))).split("\n");
    return lines.map((line) => line.trim()).filter((id) => id !== "" && !removed.has(id));
  }

  /** The value rows, a page of at most 200 at a time. */
  async *values(): AsyncGenerator<Row[]> {
    let cursor: string | null = null;
    for (;;) {
      const answer: Row | null = await this.cloud.query<Row | null>("values:getManyByDatabase", {
        database: this.id,
        paginationOpts: { numItems: VALUE_PAGE, cursor },
      });
      const page = rows(answer?.page);
      if (page.length > 0) yield page;
      if (!answer || answer.isDone !== false || typeof answer.continueCursor !== "string") return;
      cursor = answer.continueCursor;
    }
  }

  /**
   * The body at `url` as it arrives, for writing it on without holding it whole; null when the
   * address answers no body. A failure while it streams reaches whoever reads it.
   */
  async open(url: string): Promise<{ body: AsyncIterable<Uint8Array>; type: string } | null> {
    try {
      const response = await this.fetch(url);
      if (!response.ok) return null;
      return { body: chunksOf(response), type: response.headers.get("content-type") ?? "" };
    } catch {
      return null;
    }
  }

  /** The bytes at `url`, or null when they cannot be downloaded. */
  async download(url: string): Promise<{ bytes: Uint8Array; type: string } | null> {
    try {
      const response = await this.fetch(url);
      if (!response.ok) return null;
      return { bytes: new Uint8Array(await response.arrayBuffer()), type: response.headers.get("content-type") ?? "" };
    } catch {
      return null;
    }
  }
}

// Read through the stream's reader rather than async iteration, which not every web view has.
async function* chunksOf(response: Response): AsyncGenerator<Uint8Array> {
  if (!response.body) return;
  const reader = response.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      yield value;
    }
  } finally {
    await reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}
