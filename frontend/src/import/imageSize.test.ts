// @vitest-environment node
import { expect, it } from "vitest";
import { imageSize } from "./imageSize";

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
const be16 = (n: number) => [n >> 8, n & 0xff];
const le16 = (n: number) => [n & 0xff, n >> 8];
const be32 = (n: number) => [n >>> 24, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
const le24 = (n: number) => [n & 0xff, (n >> 8) & 0xff, n >> 16];

const PNG = bytes([0x89], "PNG\r\n\x1a\n", be32(13), "IHDR", be32(9001), be32(10), [8, 6, 0, 0, 0]);
// A JPEG whose frame header follows an APP0 segment, a fill byte and a Huffman table (C4, which is no frame).
const JPEG = bytes([0xff, 0xd8, 0xff, 0xe0], be16(4), [0, 0], [0xff, 0xff, 0xc4], be16(3), [0], [0xff, 0xc2], be16(11), [8], be16(480), be16(640), [3]);
const riff = (chunk: string, body: number[]) => bytes("RIFF", [0, 0, 0, 0], "WEBP", chunk, [0, 0, 0, 0], body);
// VP8L packs width-1 and height-1 into 14 bits each after its signature byte.
const vp8l = (w: number, h: number) => {
  const bits = (w - 1) | ((h - 1) << 14);
  return riff("VP8L", [0x2f, bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff, (bits >>> 24) & 0xff]);
};

it.each([
  ["PNG", PNG, { width: 9001, height: 10 }],
  ["GIF", bytes("GIF89a", le16(320), le16(200), [0]), { width: 320, height: 200 }],
  ["progressive JPEG", JPEG, { width: 640, height: 480 }],
  ["lossy WebP", riff("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(1024), ...le16(768)]), { width: 1024, height: 768 }],
  ["lossless WebP", vp8l(5000, 9000), { width: 5000, height: 9000 }],
  ["extended WebP", riff("VP8X", [0, 0, 0, 0, ...le24(8999), ...le24(2)]), { width: 9000, height: 3 }],
  ["a JPEG cut before its frame", JPEG.slice(0, 14), null],
  ["a PNG cut in its header", PNG.slice(0, 20), null],
  ["text", bytes("not an image at all"), null],
])("%s", (_, data, size) => {
  expect(imageSize(data)).toEqual(size);
});
