// A ZIP archive written as it goes: each entry's data streams through, and
// only the central directory is kept until the end.

export const SLICE = 65_536;
export const FLUSH_AT = 4_194_304;
const MAX32 = 0xffff_ffff;
const MAX16 = 0xffff;

// Eight tables, so that the checksum takes eight bytes a step (slicing-by-8): the attachments
// pass through it twice, once in their database's archive and once in the organisation's.
const CRC_TABLES = (() => {
  const tables = new Uint32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb8_8320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c >>> 0;
  }
  for (let n = 0; n < 256; n++)
    for (let t = 1; t < 8; t++) tables[t * 256 + n] = (tables[(t - 1) * 256 + n] >>> 8) ^ tables[tables[(t - 1) * 256 + n] & 0xff];
  return tables;
})();

export function crc32(bytes: Uint8Array, crc = 0): number {
  const t = CRC_TABLES;
  let c = ~crc >>> 0;
  let i = 0;
  for (const end = bytes.length - 8; i <= end; i += 8) {
    const lo = (c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24))) >>> 0;
    c =
      t[1792 + (lo & 0xff)] ^ t[1536 + ((lo >>> 8) & 0xff)] ^ t[1280 + ((lo >>> 16) & 0xff)] ^ t[1024 + (lo >>> 24)] ^
      t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) c = t[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

class Bytes {
  #view: DataView;
  #at = 0;
  readonly bytes: Uint8Array;
  constructor(size: number) {
    this.bytes = new Uint8Array(size);
    this.#view = new DataView(this.bytes.buffer);
  }
  u16(v: number) {
    this.#view.setUint16(this.#at, v, true);
    this.#at += 2;
    return this;
  }
  u32(v: number) {
    this.#view.setUint32(this.#at, v >>> 0, true);
    this.#at += 4;
    return this;
  }
  u64(v: number) {
    this.#view.setBigUint64(this.#at, BigInt(v), true);
    this.#at += 8;
    return this;
  }
  raw(b: Uint8Array) {
    this.bytes.set(b, this.#at);
    this.#at += b.length;
    return this;
  }
}

interface Entry {
  name: Uint8Array;
  method: number;
  crc: number;
  compressed: number;
  size: number;
  offset: number;
}

export type EntryData = Uint8Array | string | Iterable<Uint8Array> | AsyncIterable<Uint8Array>;

async function* slices(data: EntryData): AsyncGenerator<Uint8Array> {
  if (typeof data === "string") data = new TextEncoder().encode(data);
  // Bytes may come from another realm (a test window's encoder), so they are told apart by shape.
  if (ArrayBuffer.isView(data)) {
    for (let at = 0; at < data.length; at += SLICE) yield data.subarray(at, at + SLICE);
    return;
  }
  for await (const chunk of data) for (let at = 0; at < chunk.length; at += SLICE) yield chunk.subarray(at, at + SLICE);
}

export class ZipStreamWriter {
  #entries: Entry[] = [];
  #offset = 0;
  #waiting: Uint8Array[] = [];
  #waitingBytes = 0;
  #sink: (chunk: Uint8Array) => Promise<void>;
  #flushAt: number;

  /** `sink` receives the archive in order, in batches of more than `flushAt` bytes and a last one. */
  constructor(sink: (chunk: Uint8Array) => Promise<void>, flushAt = FLUSH_AT) {
    this.#sink = sink;
    this.#flushAt = flushAt;
  }

  get count(): number {
    return this.#entries.length;
  }

  async #push(bytes: Uint8Array): Promise<void> {
    if (bytes.length === 0) return;
    this.#waiting.push(bytes);
    this.#waitingBytes += bytes.length;
    this.#offset += bytes.length;
    if (this.#waitingBytes > this.#flushAt) await this.#flush();
  }

  async #flush(): Promise<void> {
    if (this.#waitingBytes === 0) return;
    const batch = new Uint8Array(this.#waitingBytes);
    let at = 0;
    for (const part of this.#waiting) {
      batch.set(part, at);
      at += part.length;
    }
    this.#waiting = [];
    this.#waitingBytes = 0;
    await this.#sink(batch);
  }

  /**
   * Adds one entry: level 6 deflates it, level 0 stores it as it is. When its data fails midway the
   * entry stays out of the central directory, so the archive goes on whole without it (its bytes so far
   * stay in the file, unreferenced). The data's bytes are kept as handed over, without a copy, until
   * they are written out: they must not change after they are handed over.
   */
  async add(name: string, data: EntryData, level: 0 | 6 = 6): Promise<void> {
    const entry: Entry = { name: new TextEncoder().encode(name), method: level === 0 ? 0 : 8, crc: 0, compressed: 0, size: 0, offset: this.#offset };
    // Sizes follow the data (flag 3); names are UTF-8 (flag 11).
    await this.#push(
      new Bytes(30 + entry.name.length)
        .u32(0x0403_4b50).u16(45).u16(0x0808).u16(entry.method).u16(0).u16(0x21)
        .u32(0).u32(0).u32(0).u16(entry.name.length).u16(0).raw(entry.name).bytes,
    );
    if (entry.method === 0) {
      for await (const slice of slices(data)) {
        entry.crc = crc32(slice, entry.crc);
        entry.size += slice.length;
        entry.compressed += slice.length;
        await this.#push(slice);
      }
    } else {
      const deflate = new CompressionStream("deflate-raw");
      const writer = deflate.writable.getWriter();
      const reader = deflate.readable.getReader();
      const drain = (async () => {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          entry.compressed += value.length;
          await this.#push(value);
        }
      })();
      try {
        for await (const slice of slices(data)) {
          entry.crc = crc32(slice, entry.crc);
          entry.size += slice.length;
          await writer.write(slice as Uint8Array<ArrayBuffer>);
        }
        await writer.close();
      } catch (error) {
        await writer.abort(error).catch(() => {});
        throw error;
      } finally {
        await drain;
      }
    }
    const large = entry.size >= MAX32 || entry.compressed >= MAX32;
    const descriptor = new Bytes(large ? 24 : 16).u32(0x0807_4b50).u32(entry.crc);
    if (large) descriptor.u64(entry.compressed).u64(entry.size);
    else descriptor.u32(entry.compressed).u32(entry.size);
    await this.#push(descriptor.bytes);
    this.#entries.push(entry);
  }

  /**
   * `add`, but a failure of the data itself leaves the entry out and is answered; a failure of the
   * archive's own output still throws.
   */
  async addOrLeaveOut(name: string, data: EntryData, level: 0 | 6 = 6): Promise<{ error: unknown } | null> {
    let failed: { error: unknown } | null = null;
    async function* watched() {
      try {
        yield* slices(data);
      } catch (error) {
        failed = { error };
        throw error;
      }
    }
    try {
      await this.add(name, watched(), level);
      return null;
    } catch (error) {
      if (failed) return failed;
      throw error;
    }
  }

  /** Writes the central directory, with its ZIP64 records where the sizes or the count need them. */
  async close(): Promise<void> {
    const start = this.#offset;
    for (const e of this.#entries) {
      const big = [e.size >= MAX32, e.compressed >= MAX32, e.offset >= MAX32];
      const extraSize = big.filter(Boolean).length * 8;
      const record = new Bytes(46 + e.name.length + (extraSize ? 4 + extraSize : 0))
        .u32(0x0201_4b50).u16(45).u16(45).u16(0x0808).u16(e.method).u16(0).u16(0x21)
        .u32(e.crc).u32(big[1] ? MAX32 : e.compressed).u32(big[0] ? MAX32 : e.size)
        .u16(e.name.length).u16(extraSize ? 4 + extraSize : 0).u16(0).u16(0).u16(0).u32(0)
        .u32(big[2] ? MAX32 : e.offset).raw(e.name);
      if (extraSize) {
        record.u16(1).u16(extraSize);
        if (big[0]) record.u64(e.size);
        if (big[1]) record.u64(e.compressed);
        if (big[2]) record.u64(e.offset);
      }
      await this.#push(record.bytes);
    }
    const size = this.#offset - start;
    const count = this.#entries.length;
    if (count >= MAX16 || start >= MAX32 || size >= MAX32) {
      const zip64End = this.#offset;
      await this.#push(
        new Bytes(56).u32(0x0606_4b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(size).u64(start).bytes,
      );
      await this.#push(new Bytes(20).u32(0x0706_4b50).u32(0).u64(zip64End).u32(1).bytes);
    }
    await this.#push(
      new Bytes(22)
        .u32(0x0605_4b50).u16(0).u16(0)
        .u16(Math.min(count, MAX16)).u16(Math.min(count, MAX16))
        .u32(Math.min(size, MAX32)).u32(Math.min(start, MAX32)).u16(0).bytes,
    );
    await this.#flush();
  }
}

/**
 * An archive as a stream of chunks, for an entry of another archive: the writer runs as the
 * chunks are taken, one chunk ahead at most, so the inner archive is never whole in memory.
 */
export async function* zipStream(write: (zip: ZipStreamWriter) => Promise<void>): AsyncGenerator<Uint8Array> {
  const ready: Uint8Array[] = [];
  let wake: (() => void) | null = null;
  let taken = null as (() => void) | null;
  let stopped = false;
  let finished = false;
  let failure = null as { error: unknown } | null;
  const signal = () => {
    wake?.();
    wake = null;
  };
  const zip = new ZipStreamWriter(async (chunk) => {
    if (stopped) throw new Error("archive stream stopped");
    ready.push(chunk);
    signal();
    await new Promise<void>((resolve) => (taken = resolve));
  }, SLICE);
  const run = (async () => {
    try {
      await write(zip);
      await zip.close();
    } catch (error) {
      failure = { error };
    } finally {
      finished = true;
      signal();
    }
  })();
  try {
    for (;;) {
      const chunk = ready.shift();
      if (chunk) {
        yield chunk;
        const release = taken;
        taken = null;
        release?.();
      } else if (finished) {
        if (failure) throw failure.error;
        return;
      } else await new Promise<void>((resolve) => (wake = resolve));
    }
  } finally {
    // A reader that stops early ends the writer too: its next chunk fails.
    stopped = true;
    const release = taken;
    taken = null;
    release?.();
    await run;
  }
}

/** A whole archive in memory, for one small enough to hold. */
export async function zipBytes(write: (zip: ZipStreamWriter) => Promise<void>): Promise<Uint8Array> {
  const parts: Uint8Array[] = [];
  for await (const part of zipStream(write)) parts.push(part);
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
