// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Part } from "./parts";
import { cappedOutput } from "./storable";
import { liveTail, shortenExecuteParams, trimMessage } from "./trimming";

const execute = (params: unknown[], extra: Part = {}): Part => ({
  type: "tool-execute",
  toolCallId: "call-1",
  state: "output-available",
  input: { name: "Read the claims", code: "return params.doc.length", params },
  output: { ok: true, result: "3000" },
  ...extra,
});

const json = (v: unknown) => JSON.stringify(v).length;

describe("shortenExecuteParams", () => {
  it("replaces long parameter values with a note naming the key or position and the size", () => {
    const part = execute(
      [
        { key: "doc", value: "x".repeat(3_000) },
        { key: "bad key!", value: { big: "é".repeat(1_100) } },
        { key: "k".repeat(65), value: "y".repeat(1_025) },
        { key: "short", value: "s".repeat(1_024) },
      ],
      {
        callProviderMetadata: { zentrova: { input: { params: [] } }, anthropic: { cache: 1 } },
        providerMetadata: { zentrova: { input: {}, note: 1 } },
      },
    );
    const shortened = shortenExecuteParams(part);
    expect((shortened.input as { params: unknown[] }).params).toEqual([
      { key: "doc", value: "[params.doc: 3 KB, left out of this history; send the full value again to reuse it]" },
      { key: "bad key!", value: "[params.1: 2 KB, left out of this history; send the full value again to reuse it]" },
      { key: "k".repeat(65), value: "[params.2: 1 KB, left out of this history; send the full value again to reuse it]" },
      { key: "short", value: "s".repeat(1_024) },
    ]);
    expect(shortened.callProviderMetadata).toEqual({ anthropic: { cache: 1 } });
    expect(shortened.providerMetadata).toEqual({ zentrova: { note: 1 } });
    expect(part.callProviderMetadata).toEqual({ zentrova: { input: { params: [] } }, anthropic: { cache: 1 } });
  });

  it("leaves short calls and other tools as they are", () => {
    const short = execute([{ key: "a", value: "b" }], { callProviderMetadata: { zentrova: { input: {} } } });
    expect(shortenExecuteParams(short)).toBe(short);
    const other: Part = { type: "tool-fetch", input: { params: [{ key: "a", value: "x".repeat(5_000) }] } };
    expect(shortenExecuteParams(other)).toBe(other);
  });
});

describe("trimMessage", () => {
  const notification = (text: string): Part => ({
    type: "data-notification",
    data: { id: "n1", from: "agent-2", title: "Done", kind: "parent", text, sentAt: 1 },
  });

  it("cuts the largest parts first, only as far as needed", () => {
    const message = {
      id: "m1",
      role: "assistant",
      parts: [
        { type: "text", text: "a".repeat(30_000) },
        { type: "tool-search", toolCallId: "c1", state: "output-available", input: {}, output: { rows: "r".repeat(50_000) } },
        notification("n".repeat(20_000)),
        { type: "text", text: `${"b".repeat(2_047)}😀${"b".repeat(9_000)}` },
        { type: "reasoning", text: "z".repeat(3_000) },
      ],
    };
    const trimmed = trimMessage(message, 20_000);
    expect(json(trimmed)).toBeLessThanOrEqual(20_000);
    const [text, search, note, kept, reasoning] = trimmed.parts as Part[];
    expect(text).toEqual({ type: "text", text: `${"a".repeat(2_048)}...`, truncated: true });
    expect(search!.output).toMatchObject({ __truncated: true, preview: `{"rows":"${"r".repeat(503)}` });
    expect(note!.data).toMatchObject({ text: `${"n".repeat(2_048)}...`, clipped: true, from: "agent-2" });
    // The smallest long text was not needed to fit, and reasoning is never cut here.
    expect(kept).toBe(message.parts[3]);
    expect(reasoning).toBe(message.parts[4]);
    expect(message.parts[0]).toEqual({ type: "text", text: "a".repeat(30_000) });
  });

  it("keeps a capped output's preview to 512 characters and never splits a pair", () => {
    const capped = cappedOutput("c".repeat(200_000));
    const message = {
      id: "m2",
      role: "assistant",
      parts: [
        { type: "tool-x", toolCallId: "c", state: "output-available", output: capped },
        { type: "text", text: `${"b".repeat(2_047)}😀${"b".repeat(9_000)}` },
      ],
    };
    const [tool, text] = trimMessage(message, 1_000).parts as Part[];
    expect(tool!.output).toEqual({ ...capped, preview: "c".repeat(512) });
    expect(text!.text).toBe(`${"b".repeat(2_047)}...`);
  });

  it("gives back the same message when it fits or nothing can be cut", () => {
    const small = { id: "m", role: "user", parts: [{ type: "text", text: "hello" }] };
    expect(trimMessage(small, 1_000)).toBe(small);
    const uncuttable = { id: "m", role: "user", parts: [{ type: "reasoning", text: "r".repeat(5_000) }] };
    expect(trimMessage(uncuttable, 1_000)).toBe(uncuttable);
  });
});

describe("liveTail", () => {
  it("is storable and trimmed, then cuts long reasoning and leaves out the largest other parts", () => {
    const tail = liveTail([
      { type: "step-start" },
      { type: "reasoning", text: "z".repeat(100_000), providerMetadata: { anthropic: { signature: "s" } } },
      { type: "data-table", data: { rows: "d".repeat(60_000) } },
      { type: "text", text: "t".repeat(40_000) },
      execute([{ key: "doc", value: "x".repeat(40_000) }]),
      { type: "data-small", data: { rows: "s".repeat(30_000) } },
      { type: "tool-search", toolCallId: "c1", state: "output-available", output: { rows: "r".repeat(80_000) } },
    ], 40_000);
    expect(json(tail)).toBeLessThanOrEqual(40_000);
    expect(tail.map((p) => p.type)).toEqual(["step-start", "reasoning", "text", "tool-execute", "data-small", "tool-search"]);
    expect(tail[1]).toEqual({ type: "reasoning", text: `${"z".repeat(2_048)}...`, truncated: true });
    expect(tail[2]).toEqual({ type: "text", text: `${"t".repeat(2_048)}...`, truncated: true });
    expect(JSON.stringify(tail[3])).toContain("[params.doc: 39 KB, left out");
    expect(tail[5]!.output).toMatchObject({ __truncated: true });
  });

  it("bounds a reply to 131,072 characters by default", () => {
    const parts = Array.from({ length: 20 }, (_, i) => ({ type: "data-chunk", id: `c${i}`, data: { text: "x".repeat(20_000) } }));
    const tail = liveTail(parts);
    expect(json(tail)).toBeLessThanOrEqual(131_072);
    expect(tail.length).toBe(6);
  });
});
