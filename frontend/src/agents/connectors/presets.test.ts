// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { defaultPolicies } from "../../settings/policies";
import { createRegistry, offeredPresets, readRegistry } from "./presets";

const good = (id: string, extra: object = {}) => ({ id, name: ` ${id} `, url: `https://${id}.example/mcp`, description: "d", auth: "none", ...extra });

describe("connector registry", () => {
  it("keeps the first 24 well-formed entries without duplicates", () => {
    const bad = [
      good("-lead"),
      good("UPPER"),
      good("a".repeat(33)),
      good("plain", { url: "http://plain.example/mcp" }),
      good("blank", { name: "  " }),
      good("odd", { auth: { header: "bad header" } }),
      good("nodesc", { description: 1 }),
    ];
    const presets = readRegistry({ presets: [good("one"), good("one", { name: "again" }), good("hdr", { auth: { header: "X-Key", placeholder: "key" } }), ...bad] });
    expect(presets.map((p) => [p.id, p.name])).toEqual([
      ["one", "one"],
      ["hdr", "hdr"],
    ]);
    expect(presets[1].auth).toEqual({ header: "X-Key", placeholder: "key" });
    expect(readRegistry({ presets: Array.from({ length: 30 }, (_, i) => good(`p${i}`)) })).toHaveLength(24);
    expect(readRegistry(null)).toEqual([]);
  });

  it("hides blocked and used presets", () => {
    const presets = readRegistry({ presets: [good("a"), good("b"), good("c"), good("d")] });
    const offered = offeredPresets(presets, [{ slug: "x", preset: "b" }, { slug: "c" }], { ...defaultPolicies(), blockedConnectors: ["a"] });
    expect(offered.map((p) => p.id)).toEqual(["d"]);
  });

  it("reads the document once per start, and again after a failure", async () => {
    const log = vi.fn();
    const answers = [new Response("", { status: 404 }), Response.json({ presets: [good("a")] })];
    const fetcher = vi.fn(async () => answers.shift()!);
    const registry = createRegistry({ origin: "https://app.example", fetch: fetcher as unknown as typeof fetch, log });
    expect(await registry.presets()).toEqual([]);
    expect(log).toHaveBeenCalledWith("[connectors] registry unavailable", new Error("The connector registry responded 404."));
    expect((await registry.presets()).map((p) => p.id)).toEqual(["a"]);
    await registry.presets();
    expect(fetcher).toHaveBeenCalledTimes(2);
    expect(fetcher.mock.calls[0]).toEqual(["https://app.example/mcp/registry.json", { headers: { Accept: "application/json" }, cache: "no-store" }]);
  });
});
