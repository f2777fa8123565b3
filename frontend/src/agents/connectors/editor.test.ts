// @vitest-environment node
import { describe, expect, it } from "vitest";
import { checkHeaders, checkName, checkUrl, copyPlan, EDITOR_TEXTS, maskedValue, slugFor } from "./editor";

describe("connector editor checks", () => {
  it.each<[string, unknown, unknown]>([
    ["a name of symbols", checkName("!!!"), EDITOR_TEXTS.nameNeedsLetter],
    ["a name with a digit", checkName("#1"), null],
    ["a bare host", checkUrl("example.com/mcp", "device"), { url: "https://example.com/mcp" }],
    ["localhost", checkUrl("localhost:8080/mcp", "device"), { url: "https://localhost:8080/mcp" }],
    ["another scheme", checkUrl("ftp://example.com/mcp", "device"), { error: EDITOR_TEXTS.urlScheme }],
    ["http on the device", checkUrl("http://example.com/mcp", "device"), { url: "http://example.com/mcp" }],
    ["http from the cloud", checkUrl("http://example.com/mcp", "cloud"), { error: EDITOR_TEXTS.cloudHttps }],
    ["local http from the cloud", checkUrl("http://127.0.0.1:3000/mcp", "cloud"), { url: "http://127.0.0.1:3000/mcp" }],
  ])("%s", (_, got, expected) => expect(got).toEqual(expected));

  it("checks each header row", () => {
    expect(
      checkHeaders(
        [
          { name: "", value: "" },
          { name: "", value: "v" },
          { name: "X Key", value: "v" },
          { name: "X-Key", value: "v" },
          { name: "x-key", value: "w" },
          { name: "X-Empty", value: "" },
          { name: "X-Stored", value: "", stored: true },
          { name: "X-Quote", value: "it’s" },
          { name: "X-Emoji", value: "🙂" },
          { name: "X-Latin", value: "Zürich\tok" },
        ],
        "device",
      ),
    ).toEqual([
      null,
      EDITOR_TEXTS.headerName,
      EDITOR_TEXTS.headerChars,
      null,
      "x-key is already set.",
      "Enter a value for X-Empty.",
      EDITOR_TEXTS.headerStored,
      EDITOR_TEXTS.valueChars,
      EDITOR_TEXTS.valueChars,
      null,
    ]);
    expect(checkHeaders([{ name: "A", value: "v".repeat(2049) }], "cloud")).toEqual([EDITOR_TEXTS.valueLength]);
    expect(checkHeaders([{ name: "A", value: "v".repeat(2049) }], "device")).toEqual([null]);
  });
});

describe("slugs and copies", () => {
  it.each<[string, string[], string]>([
    ["My GitHub!", [], "my-github"],
    ["My GitHub!", ["my-github"], "my-github-2"],
    ["My GitHub!", ["my-github", "my-github-2"], "my-github-3"],
    ["A".repeat(40), ["a".repeat(32)], `${"a".repeat(30)}-2`],
    ["--x--", [], "x"],
  ])("%j with %j taken", (name, taken, slug) => expect(slugFor(name, new Set(taken))).toBe(slug));

  it("copies to this device skip slugs here and stop at ten", () => {
    const here = Array.from({ length: 8 }, (_, i) => ({ slug: `h${i}` }));
    expect(copyPlan([{ slug: "h1" }, { slug: "a" }, { slug: "b" }, { slug: "c" }], here).map((c) => c.slug)).toEqual(["a", "b"]);
  });

  it("shows stored values masked", () => expect(maskedValue("sk-abcdef")).toBe("sk-a****"));
});
