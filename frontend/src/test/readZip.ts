import { inflateRawSync } from "node:zlib";
import { crc32 } from "../settings/export/zipStream";

export interface ReadEntry {
  name: string;
  method: number;
  data: Uint8Array;
}

/** Reads an archive back through its central directory, ZIP64 records included, checking each entry's checksum. */
export function readZip(bytes: Uint8Array): ReadEntry[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = bytes.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end--;
  if (end < 0) throw new Error("no end of central directory");
  let count = view.getUint16(end + 10, true);
  let start = view.getUint32(end + 16, true);
  if (count === 0xffff || start === 0xffffffff) {
    if (view.getUint32(end - 20, true) !== 0x07064b50) throw new Error("no zip64 locator");
    const zip64 = Number(view.getBigUint64(end - 12, true));
    if (view.getUint32(zip64, true) !== 0x06064b50) throw new Error("no zip64 end record");
    count = Number(view.getBigUint64(zip64 + 32, true));
    start = Number(view.getBigUint64(zip64 + 48, true));
  }
  const out: ReadEntry[] = [];
  let at = start;
  for (let i = 0; i < count; i++) {
    if (view.getUint32(at, true) !== 0x02014b50) throw new Error(`bad central record ${i}`);
    const method = view.getUint16(at + 10, true);
    const crc = view.getUint32(at + 16, true);
    const compressed = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const offset = view.getUint32(at + 42, true);
    const name = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
    const local = offset;
    if (view.getUint32(local, true) !== 0x04034b50) throw new Error(`bad local header for ${name}`);
    const dataAt = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const raw = bytes.subarray(dataAt, dataAt + compressed);
    const data = method === 8 ? new Uint8Array(inflateRawSync(raw)) : raw;
    if (crc32(data) !== crc) throw new Error(`checksum of ${name}`);
    out.push({ name, method, data });
    at += 46 + nameLength + extraLength + commentLength;
  }
  return out;
}
