// @vitest-environment node
import { describe, expect, it } from "vitest";
import { sniffMediaType, withExtension } from "./mediaTypes";

const bytes = (...parts: (string | number[])[]) =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === "string" ? [...new TextEncoder().encode(p)] : p)));
const INVALID_UTF8 = [0xc3, 0x28];

describe("sniffMediaType", () => {
  it.each<[string, Uint8Array, string | null, string, string | null]>([
    ["a PDF, whatever it claims", bytes("%PDF-1.7"), "text/plain", "a.txt", "application/pdf"],
    ["a PNG", bytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a]), null, "", "image/png"],
    ["a JPEG", bytes([0xff, 0xd8, 0xff, 0xe0]), null, "", "image/jpeg"],
    ["a GIF", bytes("GIF89a"), null, "", "image/gif"],
    ["a WebP", bytes("RIFF", [1, 2, 3, 4], "WEBPVP8 "), null, "", "image/webp"],
    ["RIFF that is not WebP", bytes("RIFF", [1, 2, 3, 4], "WAVEfmt "), null, "", null],
    ["declared Markdown", bytes("# Title"), "text/markdown", "notes", "text/markdown"],
    ["Markdown by extension", bytes("# Title"), null, "notes.MARKDOWN", "text/markdown"],
    [".md", bytes("# Title"), "application/octet-stream", "notes.md", "text/markdown"],
    ["declared plain text with a charset", bytes("héllo"), "text/plain; charset=utf-8", "", "text/plain"],
    ["plain text by extension", bytes("hello"), null, "a.txt", "text/plain"],
    ["invalid UTF-8 named .md", bytes("# ", INVALID_UTF8), null, "notes.md", null],
    ["invalid UTF-8 declared plain", bytes(INVALID_UTF8), "text/plain", "", null],
    ["text of no supported type", bytes("<html>"), "text/html", "a.html", null],
    ["nothing at all", bytes(), null, "", null],
  ])("%s", (_, data, declared, name, type) => {
    expect(sniffMediaType(data, declared, name)).toBe(type);
  });
});

describe("withExtension", () => {
  it.each<[string, Parameters<typeof withExtension>[1], string]>([
    ["scan", "application/pdf", "scan.pdf"],
    ["photo", "image/jpeg", "photo.jpg"],
    ["clip", "image/webp", "clip.webp"],
    ["readme", "text/markdown", "readme.md"],
    ["log", "text/plain", "log.txt"],
    ["chart.png", "image/png", "chart.png"],
    ["blob", null, "blob"],
  ])("%s as %s", (name, type, out) => {
    expect(withExtension(name, type)).toBe(out);
  });
});
