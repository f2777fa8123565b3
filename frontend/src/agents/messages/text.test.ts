// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cutChars, cutEscapedBytes, cutJsonChars, cutUtf8Bytes, escapedSize, utf8Size, wellFormed } from "./text";

describe("escapedSize", () => {
  it("counts the bytes each character takes inside a JSON string", () => {
    const cases: Array<[string, number]> = [
      ['"', 2],
      ["\\", 2],
      ["\b", 2],
      ["\t", 2],
      ["\n", 2],
      ["\f", 2],
      ["\r", 2],
      ["\u000b", 6],
      ["\u0000", 6],
      ["\u001f", 6],
      ["\ud800", 6],
      ["\udc00", 6],
      ["😀", 4],
      ["€", 3],
      ["é", 2],
      ["a", 1],
      ["\u007f", 1],
      ["a\ud83d", 7],
    ];
    for (const [text, bytes] of cases) {
      expect([text, escapedSize(text)]).toEqual([text, bytes]);
      // The measure is what JSON.stringify writes, in UTF-8 and without the quotes.
      expect(new TextEncoder().encode(JSON.stringify(text)).length - 2).toBe(bytes);
    }
  });
});

describe("cuts", () => {
  it("never leave half of a surrogate pair and respect their unit", () => {
    const cases: Array<[string, string, string]> = [
      ["chars", cutChars("ab😀c", 3), "ab"],
      ["chars", cutChars("ab😀c", 4), "ab😀"],
      ["escaped bytes", cutEscapedBytes('é"😀', 7), 'é"'],
      ["escaped bytes", cutEscapedBytes('é"😀', 8), 'é"😀'],
      ["utf-8 bytes", cutUtf8Bytes("€€😀", 9), "€€"],
      ["utf-8 bytes", cutUtf8Bytes("€€😀", 10), "€€😀"],
      ["json chars", cutJsonChars('a"b\nc', 5), 'a"b'],
      ["json chars", cutJsonChars("😀😀", 3), "😀"],
    ];
    for (const [kind, got, want] of cases) expect([kind, got]).toEqual([kind, want]);
  });

  it("measure UTF-8 with lone surrogates as the replacement character", () => {
    expect(utf8Size("a€😀\ud800")).toBe(1 + 3 + 4 + 3);
    expect(wellFormed("a\ud800b\udc00😀")).toBe("a\ufffdb\ufffd😀");
  });
});
