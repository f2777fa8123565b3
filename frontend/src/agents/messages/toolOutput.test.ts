// @vitest-environment node
import { describe, expect, it } from "vitest";
import { executeText, readToolOutput } from "./toolOutput";

const text = (t: string) => ({ type: "text", text: t });

describe("readToolOutput", () => {
  it("peels strings, content blocks and result wrappers down to the value", () => {
    const deep = JSON.stringify(JSON.stringify(JSON.stringify(JSON.stringify(JSON.stringify({ v: 1 })))));
    const cases: Array<[string, unknown, unknown]> = [
      ["JSON string", '{"a":1}', { a: 1 }],
      ["string that is not an object", "42", "42"],
      ["broken JSON stays text", "{nope}", "{nope}"],
      ["strings inside strings", JSON.stringify(JSON.stringify({ a: 1 })), { a: 1 }],
      ["at most four levels of strings", deep, JSON.parse(JSON.parse(JSON.parse(JSON.parse(deep))))],
      [
        "execute header line",
        [text('{"ok":true,"text":true,"stats":{"calls":1}}\nline one\nline two'), text("ignored")],
        { ok: true, text: true, stats: { calls: 1 }, result: "line one\nline two" },
      ],
      ["header with a result is ordinary JSON", [text('{"ok":true,"text":true,"result":"r"}')], { ok: true, text: true, result: "r" }],
      ["single text parsed", [text('{"a":[1]}')], { a: [1] }],
      ["first text that parses", [text("intro"), text('{"b":2}'), text('{"c":3}')], { b: 2 }],
      ["texts joined when none parses", [text("one"), { type: "image", data: "x" }, text("two")], "one\ntwo"],
      ["blocks without text stay", [{ type: "image", data: "x" }], [{ type: "image", data: "x" }]],
      ["media result", { kind: "tool-media", value: '{"rows":[1]}', parts: [] }, { rows: [1] }],
      ["blocks and value", { blocks: [text("x")], value: { v: 2 } }, { v: 2 }],
      ["structured content", { structuredContent: { s: 1 }, content: [text("x")] }, { s: 1 }],
      ["content list", { content: [text('{"c":1}')] }, { c: 1 }],
      ["content beside stats stays", { content: [text("x")], stats: {} }, { content: [text("x")], stats: {} }],
      ["MCP result as a string", JSON.stringify({ content: [text('{"deep":true}')] }), { deep: true }],
    ];
    for (const [name, output, read] of cases) expect([name, readToolOutput(output)]).toEqual([name, read]);
  });

  it("reads an object once and ends on self-reference", () => {
    const media: Record<string, unknown> = { kind: "tool-media", parts: [] };
    media.value = media;
    expect(readToolOutput(media)).toBe(media);
    const output = { structuredContent: { s: 1 } };
    expect(readToolOutput(output)).toBe(readToolOutput(output));
  });
});

describe("executeText", () => {
  it("writes the other members with sorted keys above the string result", () => {
    expect(executeText({ text: true, result: "hello\nworld", ok: true, logs: [] })).toBe(
      '{"logs":[],"ok":true,"text":true}\nhello\nworld',
    );
    expect(executeText({ ok: true, result: "r" })).toBeUndefined();
    expect(executeText({ ok: false, text: true, result: "r" })).toBeUndefined();
  });
});
