// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readZip } from "../../test/readZip";
import { crc32, zipBytes, zipStream, ZipStreamWriter } from "./zipStream";

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe("zip stream", () => {
  it("checksums as the ZIP format does", () => {
    expect(crc32(new TextEncoder().encode("123456789"))).toBe(0xcbf43926);
    expect(crc32(new Uint8Array())).toBe(0);
  });

  it("writes deflated and stored entries, nested archives and streamed data that read back in order", async () => {
    const inner = await zipBytes(async (zip) => zip.add("manifest.json", "{}\n"));
    async function* streamed() {
      yield new Uint8Array(70_000).fill(7);
      yield new Uint8Array(3).fill(9);
    }
    const archive = await zipBytes(async (zip) => {
      await zip.add("README.md", "# Zentrova\n".repeat(100));
      await zip.add("databases/a.zip", inner, 0);
      await zip.add("files/ä.bin", streamed(), 0);
      await zip.add("empty.ndjson", "");
    });
    const entries = readZip(archive);
    expect(entries.map((e) => [e.name, e.method])).toEqual([
      ["README.md", 8],
      ["databases/a.zip", 0],
      ["files/ä.bin", 0],
      ["empty.ndjson", 8],
    ]);
    expect(text(entries[0].data)).toBe("# Zentrova\n".repeat(100));
    expect(readZip(entries[1].data).map((e) => text(e.data))).toEqual(["{}\n"]);
    expect(entries[2].data.length).toBe(70_003);
    expect(entries[3].data.length).toBe(0);
  });

  it("hands the save stream batches past the flush size and then the rest", async () => {
    const batches: number[] = [];
    const zip = new ZipStreamWriter(async (chunk) => void batches.push(chunk.length), 100_000);
    const random = crypto.getRandomValues(new Uint8Array(60_000));
    for (let i = 0; i < 5; i++) await zip.add(`r${i}`, random, 0);
    await zip.close();
    expect(batches.slice(0, -1).every((n) => n > 100_000)).toBe(true);
    expect(batches.reduce((a, b) => a + b, 0)).toBeGreaterThan(300_000);
  });

  it("ends a nested stream with its writer: a writer failure reaches the reader, a reader that stops stops the writer", async () => {
    const failing = zipStream(async (zip) => {
      await zip.add("a.bin", new Uint8Array(200_000).fill(3), 0);
      throw new Error("read failed");
    });
    const got: number[] = [];
    await expect(
      (async () => {
        for await (const chunk of failing) got.push(chunk.length);
      })(),
    ).rejects.toThrow("read failed");
    expect(got.length).toBeGreaterThan(1);

    let writerEnd: unknown = "running";
    const endless = zipStream(async (zip) => {
      try {
        for (let i = 0; ; i++) await zip.add(`e${i}`, new Uint8Array(70_000), 0);
      } catch (error) {
        writerEnd = error;
        throw error;
      }
    });
    for await (const _chunk of endless) break;
    expect(writerEnd).toBeInstanceOf(Error);
  });

  it("writes ZIP64 end records past 65,535 entries", async () => {
    const archive = await zipBytes(async (zip) => {
      for (let i = 0; i < 65_536; i++) await zip.add(`e${i}`, "", 0);
    });
    const entries = readZip(archive);
    expect(entries).toHaveLength(65_536);
    expect(entries.at(-1)?.name).toBe("e65535");
  }, 30_000);
});
