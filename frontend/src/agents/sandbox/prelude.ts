import { pagesBy, SCRIPT_FUNCTIONS } from "./functions";

/**
 * The guest's `console`, as source for a prelude that has `log` (the host's
 * __log) in scope: values print as their JSON, errors as "<name>: <message>",
 * and warnings and errors carry their prefix.
 */
export const GUEST_CONSOLE = `  const asText = (v) => {
    if (v instanceof Error) return v.name + ": " + v.message;
    if (typeof v === "string") return v;
    try {
      const s = JSON.stringify(v);
      return s === undefined ? String(v) : s;
    } catch (e) {
      return String(v);
    }
  };
  const writer = (prefix) => (...args) => { log(prefix + args.map(asText).join(" ")); };
  const console = { log: writer(""), info: writer(""), debug: writer(""), warn: writer("[warn] "), error: writer("[error] ") };
`;

/** A function the script may not call, and the text it throws at once. */
export interface Blocked {
  message: string;
  code: string;
}

/**
 * The script's globals: ToolError, console, one function per script function,
 * callTool and paginate. Blocked functions throw at once without reaching the
 * page; everything else leaves the interpreter through __dispatch.
 */
export function buildPrelude(blocked: Readonly<Record<string, Blocked>>): string {
  const paged: Record<string, [string, string]> = {};
  for (const [name, f] of Object.entries(SCRIPT_FUNCTIONS)) if (f.paged) paged[name] = [f.paged, pagesBy(f)];
  const blockedTable: Record<string, [string, string]> = {};
  for (const [name, b] of Object.entries(blocked)) blockedTable[name] = [b.message, b.code];
  return `"use strict";
(function () {
  const dispatch = globalThis.__dispatch;
  const log = globalThis.__log;
  delete globalThis.__dispatch;
  delete globalThis.__log;
  const NAMES = ${JSON.stringify(Object.keys(SCRIPT_FUNCTIONS))};
  const BLOCKED = ${JSON.stringify(blockedTable)};
  const PAGED = ${JSON.stringify(paged)};

  class ToolError extends Error {
    constructor(message, code, tool) {
      super(message);
      this.name = "ToolError";
      this.code = code;
      this.tool = tool;
    }
  }

${GUEST_CONSOLE}
  const refuse = (name) => {
    const b = BLOCKED[name];
    if (b) throw new ToolError(b[0], b[1], name);
  };
  async function send(name, args) {
    let json = "";
    try {
      json = JSON.stringify(args === undefined ? {} : args);
      if (json === undefined) json = "";
    } catch (e) {
      json = "";
    }
    const body = JSON.parse(await dispatch(String(name), json));
    if (body && body.ok === true) return body.value;
    throw new ToolError((body && body.message) || "Tool call failed.", (body && body.code) || "failed", name);
  }
  const callTool = (name, args) => {
    refuse(name);
    return send(name, args);
  };

  async function* paginate(fn, args) {
    const name = typeof fn === "function" ? fn.toolName : String(fn);
    refuse(name);
    const paged = PAGED[name];
    if (!paged) throw new ToolError(name + " does not paginate. Call it directly.", "not-paged", name);
    const key = paged[0];
    let current = Object.assign({}, args || {});
    let offset = typeof current.offset === "number" ? current.offset : 0;
    for (;;) {
      const page = await send(name, current);
      const items = page && Array.isArray(page[key]) ? page[key] : [];
      if (items.length === 0) return;
      yield page;
      if (page.hasMore === false) return;
      if (typeof page.cursor === "string" && page.cursor !== "") {
        current = Object.assign({}, current, { cursor: page.cursor });
        continue;
      }
      offset += items.length;
      if (page.hasMore === undefined && typeof page.total === "number" && offset >= page.total) return;
      current = Object.assign({}, current, { offset: offset });
    }
  }

  const define = (name, value) => Object.defineProperty(globalThis, name, { value, writable: false, configurable: false, enumerable: false });
  for (const name of NAMES) {
    const f = function (args) {
      refuse(name);
      return send(name, args);
    };
    Object.defineProperty(f, "name", { value: name });
    Object.defineProperty(f, "toolName", { value: name });
    define(name, f);
  }
  define("ToolError", ToolError);
  define("console", console);
  define("callTool", callTool);
  define("paginate", paginate);
})();
`;
}
