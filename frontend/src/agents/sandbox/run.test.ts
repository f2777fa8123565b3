// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { portWorker } from "../../test/workerPorts";
import { serveSandbox } from "./guest";
import { runExecute, type ExecuteContext, type ExecuteResult } from "./host";
import { portSandbox, testWasmModule } from "./testing";

type Call = { name: string; args: Record<string, unknown> };

function context(answer: (name: string, args: Record<string, unknown>) => unknown = () => ({}), over: Partial<ExecuteContext> = {}) {
  const calls: Call[] = [];
  const ctx: ExecuteContext = {
    call: async (name, args) => {
      calls.push({ name, args });
      return answer(name, args);
    },
    grant: "full",
    spawn: portSandbox,
    wasmModule: testWasmModule,
    ...over,
  };
  return { ctx, calls };
}

const run = async (code: string, over: Partial<ExecuteContext> = {}, answer?: (name: string, args: Record<string, unknown>) => unknown, extra: Record<string, unknown> = {}) => {
  const { ctx, calls } = context(answer, over);
  const result = (await runExecute({ name: "t", code, timeoutMs: 1_000, ...extra }, ctx)) as ExecuteResult;
  return { result, calls };
};

describe("one run inside the worker", () => {
  it.each<[string, string, Partial<ExecuteResult> & { message?: string | RegExp; code?: string }]>([
    ["a value", "return { a: 1, b: [params.page] }", { ok: true, result: '{"a":1,"b":["7"]}' }],
    ["a string", 'return "plain"', { ok: true, result: "plain", text: true }],
    ["undefined", "return", { ok: true, result: "null" }],
    ["a promise that never settles", "await new Promise(() => {})", { message: "Script stopped without settling: it awaited something that can never resolve.", code: "deadlock" }],
    ["an endless loop", "for(;;){}", { message: "Script exceeded its 1000ms budget.", code: "timeout" }],
    ["an endless loop after a call", "await listPages({ database: 'd' }); for(;;){}", { message: "Script exceeded its 1000ms budget.", code: "timeout" }],
    ["a cycle", "const a = {}; a.a = a; return a", { message: /^Script result is not JSON-serializable: .+/ }],
    ["a syntax error", "return (", { code: "syntax-error", message: /^SyntaxError: / }],
    ["a thrown error", "throw new TypeError('bad input')", { message: "TypeError: bad input" }],
    ["a thrown ToolError", "throw new ToolError('no', 'stale', 'x')", { message: "ToolError: no", code: "stale" }],
    ["params that cannot change", "params.page = 'x'; return params.page", { ok: true, result: "7", text: true }],
    ["a recursion without end", "const f = (n) => f(n + 1) + 1; return f(0)", { message: /^(RangeError|InternalError): .*stack/i }],
  ])("%s", async (_label, code, expected) => {
    const { result } = await run(code, {}, undefined, { params: [{ key: "page", value: "7" }] });
    const { message, code: errorCode, ...rest } = expected;
    expect(result).toMatchObject(rest);
    if (message !== undefined) {
      expect(result.ok).toBe(false);
      if (typeof message === "string") expect(result.error?.message).toBe(message);
      else expect(result.error?.message).toMatch(message);
    }
    if (errorCode !== undefined) expect(result.error?.code).toBe(errorCode);
  });

  it.each([
    ["an allocation loop", "const a = []; for (;;) a.push('x'.repeat(100000) + a.length)"],
    ["a large string", "return 'x'.repeat(2 ** 28).length"],
    ["a big array", "return new Array(2 ** 26).fill(0).length"],
    ["a typed array", "return new Uint8Array(2 ** 28).length"],
    ["objects without end", "const a = []; for (;;) a.push({ n: a.length, more: [1, 2, 3] })"],
    ["a deep recursion that allocates in every frame", "function f(n) { const a = new Array(2000).fill(n); return f(n + 1) + a.length } return f(0)"],
    ["a text too large to write out", "const a = []; for (let i = 0; i < 3e5; i++) a.push({ k: 'x'.repeat(40) }); return JSON.stringify(a).length"],
    ["a result too large to write out", "const a = []; for (let i = 0; i < 2e5; i++) a.push('x'.repeat(50)); return a"],
    ["a replacement too large to hold", "return 'a'.repeat(1e7).replace(/a/g, 'bb').length"],
    ["a caught and rethrown failure", "try { return new Array(2 ** 26).fill(0).length } catch (e) { throw e }"],
  ])("answers the out-of-memory text for %s", async (_label, code) => {
    const { result } = await run(code, {}, undefined, { timeoutMs: 10_000 });
    expect(result).toMatchObject({ ok: false, error: { message: "The script was stopped: it ran out of memory." } });
  });

  // A prelude that is slow on a busy machine: the script's budget starts after it.
  it.each([
    ["a script that runs its whole budget", "for(;;){}", { ok: false, error: { message: "Script exceeded its 1000ms budget.", code: "timeout" } }],
    ["a quick script", "return 1", { ok: true, result: "1" }],
  ])("after a slow prelude, times %s from its own start", async (_label, code, expected) => {
    const { ctx } = context();
    const spawn = () => {
      const worker = portSandbox();
      const slow = "{ const t = Date.now(); while (Date.now() - t < 1500) {} }\n";
      return { ...worker, postMessage: (m: unknown, t?: Transferable[]) => worker.postMessage({ ...(m as object), prelude: slow + (m as { prelude: string }).prelude }, t) };
    };
    const result = (await runExecute({ name: "t", code, timeoutMs: 1_000 }, { ...ctx, spawn })) as ExecuteResult;
    expect(result).toMatchObject(expected);
  });

  it("lets go of an interpreter stopped mid-operation without QuickJS failing its assertion", async () => {
    const printed: string[] = [];
    const keep = (...args: unknown[]) => void printed.push(args.map(String).join(" "));
    vi.spyOn(console, "error").mockImplementation(keep);
    vi.spyOn(console, "warn").mockImplementation(keep);
    const write = process.stderr.write.bind(process.stderr);
    vi.spyOn(process.stderr, "write").mockImplementation((chunk: unknown, ...rest: unknown[]) => {
      printed.push(String(chunk));
      return (write as (c: unknown, ...r: unknown[]) => boolean)(chunk, ...rest);
    });
    const stopped = [
      // The host's stack runs out inside the interpreter.
      ["const f = (n) => f(n + 1) + 1; return f(0)", /stack/i],
      // Stopped inside a native call of a job chain that never ends.
      ["const f = () => Promise.resolve().then(f); f(); await new Promise(() => {})", /./],
      // Out of memory while writing the result out, with the time a busy machine needs to fill it.
      ["const a = []; for (let i = 0; i < 2e5; i++) a.push('x'.repeat(50)); return a", /out of memory/, 10_000],
    ] as const;
    for (const [code, message, timeoutMs = 1_000] of stopped) {
      const { result } = await run(code, {}, undefined, { timeoutMs });
      expect(result.ok).toBe(false);
      expect(result.error?.message).toMatch(message);
    }
    // A clean run after them still frees its interpreter as usual.
    expect((await run("return 2")).result).toMatchObject({ ok: true, result: "2" });
    expect(printed.filter((p) => /Assertion failed|Aborted/.test(p))).toEqual([]);
    vi.restoreAllMocks();
  });

  it("cuts a long result and keeps surrogate pairs whole", async () => {
    const { result } = await run('return "x".repeat(50000)');
    expect(result).toMatchObject({ ok: true, text: true, stats: { truncated: true } });
    expect(result.result).toBe(`${"x".repeat(48_000)}\n...[result truncated]`);
    const pairs = await run('return "a" + "\\u{1F600}".repeat(30000)');
    expect(pairs.result.result!.split("\n")[0]).toHaveLength(47_999);
    const lone = await run('return "a\\uD800b"');
    expect(lone.result.result).toBe("a\uFFFDb");
  });

  it("writes console lines with their prefixes and stops the logs at the limit", async () => {
    const { result } = await run('console.log("a", 1, {b: 2}, new Error("e")); console.warn("w"); console.error("x"); return 0');
    expect(result.logs).toBe('a 1 {"b":2} Error: e\n[warn] w\n[error] x');
    const long = await run('for (let i = 0; i < 10000; i++) console.log("line " + i); return 0');
    expect(long.result.logs.length).toBeLessThanOrEqual(8_192);
    expect(long.result.logs.endsWith("...[logs truncated]")).toBe(true);
  });

  it("fails the run when the prelude throws", async () => {
    const { ctx } = context();
    const spawn = () => {
      const worker = portSandbox();
      return { ...worker, postMessage: (m: unknown, t?: Transferable[]) => worker.postMessage({ ...(m as object), prelude: "throw new Error('broken')" }, t) };
    };
    const result = (await runExecute({ name: "t", code: "return 1" }, { ...ctx, spawn })) as ExecuteResult;
    expect(result).toMatchObject({ ok: false, error: { message: "Error: broken", code: "prelude-failed" } });
  });

  it("resolves a call the page answers with garbage as a host failure", async () => {
    const { ctx } = context();
    const spawn = () => {
      const worker = portSandbox();
      const post = (m: unknown, t?: Transferable[]) =>
        worker.postMessage((m as { kind?: string }).kind === "dispatched" ? { ...(m as object), body: "{not json" } : m, t);
      return { ...worker, postMessage: post };
    };
    const result = (await runExecute({ name: "t", code: "try { await listPages({ database: 'd' }); } catch (e) { return [e.code, e.message]; }" }, { ...ctx, spawn })) as ExecuteResult;
    expect(JSON.parse(result.result!)).toEqual(["host-failed", "The page could not answer this call."]);
  });

  it("has no network, timers or host objects", async () => {
    const { result } = await run('return [typeof fetch, typeof setTimeout, typeof XMLHttpRequest, typeof __dispatch, typeof __log, typeof require, typeof process]');
    expect(JSON.parse(result.result!)).toEqual(Array(7).fill("undefined"));
  });
});

describe("calls from the script", () => {
  it("runs calls one at a time in script order, waiting for calls left behind", async () => {
    const seen: string[] = [];
    const { result, calls } = await run(
      "const a = listPages({ database: 'd1' }); const b = getRecord({ database: 'd1', object: 'patent', id: 'US1' }); createPage({ database: 'd1', name: 'late', type: 'note' }); return [await a, await b]",
      {},
      async (name) => {
        seen.push(`start ${name}`);
        await new Promise((r) => setTimeout(r, 5));
        seen.push(`end ${name}`);
        return { name };
      },
    );
    expect(seen).toEqual(["start listPages", "end listPages", "start getRecord", "end getRecord", "start createPage", "end createPage"]);
    expect(calls.map((c) => c.name)).toEqual(["listPages", "getRecord", "createPage"]);
    expect(result).toMatchObject({ ok: true, stats: { calls: 3, tools: { listPages: 1, getRecord: 1, createPage: 1 }, subjects: { listPages: "listPages" }, objects: { getRecord: "patent" } } });
  });

  it("throws a ToolError with the host's code, which the script may catch", async () => {
    const { result } = await run(
      "try { await getNote({ database: 'd', note: 'n' }); } catch (e) { return [e instanceof ToolError, e.name, e.code, e.tool, e.message]; }",
      {},
      () => {
        throw Object.assign(new Error("Note is being edited."), { code: "stale" });
      },
    );
    expect(JSON.parse(result.result!)).toEqual([true, "ToolError", "stale", "getNote", "Note is being edited."]);
    expect(result.stats.failures).toEqual([{ tool: "getNote", code: "stale", message: "Note is being edited." }]);
  });

  it("pages by cursor or offset and refuses a function that does not page", async () => {
    const { result, calls } = await run(
      `const out = [];
       for await (const page of paginate(getWebsetItems, { webset: "w" })) out.push(page.items.length);
       for await (const page of paginate(getTable, { database: "d", page: "p", limit: 2 })) out.push(page.rows.length);
       for await (const page of paginate(listFiles, { database: "d" })) out.push(page.files.length);
       try { for await (const p of paginate(listPages, {})) {} } catch (e) { out.push(e.code, e.message); }
       return out`,
      {},
      (name, args) => {
        if (name === "getWebsetItems") return args.cursor === undefined ? { items: [1, 2], cursor: "c2" } : args.cursor === "c2" ? { items: [3], cursor: "" , hasMore: false } : { items: [9] };
        if (name === "getTable") return { rows: (args.offset ?? 0) === 0 ? [1, 2] : (args.offset === 2 ? [3] : []), total: 3 };
        if (name === "listFiles") return { files: Number(args.offset ?? 0) < 4 ? [1, 2] : [] };
        return {};
      },
    );
    expect(JSON.parse(result.result!)).toEqual([2, 1, 2, 1, 2, 2, "not-paged", "listPages does not paginate. Call it directly."]);
    expect(calls.filter((c) => c.name === "getTable").map((c) => c.args.offset)).toEqual([undefined, 2]);
    expect(calls.filter((c) => c.name === "listFiles").map((c) => c.args.offset)).toEqual([undefined, 2, 4]);
  });
});

describe("workflow rounds", () => {
  const reply = (worker: ReturnType<typeof portWorker>) =>
    new Promise<unknown>((resolve) => worker.addEventListener("message", (event) => resolve((event as MessageEvent).data)));
  const round = { kind: "round", id: "r1", source: "", prelude: "", limits: {}, journal: [{ agent: 0 }] };

  it("hands a round to the workflow runner and answers its outcome", async () => {
    const worker = portWorker((scope) => serveSandbox(scope, { round: async (m) => ({ park: (m.journal as unknown[]).length }) }));
    const answer = reply(worker);
    worker.postMessage(round);
    expect(await answer).toEqual({ kind: "round", id: "r1", outcome: { park: 1 } });
    worker.terminate();
  });

  it("fails a round when no runner serves them", async () => {
    const worker = portWorker((scope) => serveSandbox(scope));
    const answer = reply(worker);
    worker.postMessage(round);
    expect(await answer).toMatchObject({ kind: "failed", id: "r1" });
    worker.terminate();
  });
});
