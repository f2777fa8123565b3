// The globals of a workflow round: agent(), parallel(), pipeline(), phase(),
// now(), random(), budget, a frozen Date, and every script function replaced
// by a throw. The journal decides what each agent() call resolves to.
import { SCRIPT_FUNCTIONS } from "../sandbox/functions";
import { GUEST_CONSOLE } from "../sandbox/prelude";
import { WORKFLOW_LIMITS, WORKFLOW_TEXTS } from "./limits";

/** The 32-bit seed of a workflow: its id hashed by 31 with wrap-around, read as unsigned. */
export function seedOf(id: string): number {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return h >>> 0;
}

const STARTERS = ["spawnAgents", "launchWorkflow", "cancelAgent"];

export interface PreludeInput {
  journal: unknown[];
  args: unknown;
  seed: number;
  createdAt: number;
}

export function buildWorkflowPrelude(input: PreludeInput): string {
  const absent = Object.keys(SCRIPT_FUNCTIONS);
  const texts = {
    needsPrompt: WORKFLOW_TEXTS.needsPrompt,
    longPrompt: WORKFLOW_TEXTS.longPrompt,
    schema: WORKFLOW_TEXTS.schema,
    mathRandom: WORKFLOW_TEXTS.mathRandom,
    starter: WORKFLOW_TEXTS.starter("NAME"),
    writer: WORKFLOW_TEXTS.writer("NAME"),
  };
  return `"use strict";
(function () {
  const log = globalThis.__log;
  delete globalThis.__log;
  const JOURNAL = ${JSON.stringify(input.journal)};
  const ARGS = ${JSON.stringify(input.args ?? null)};
  let state = ${input.seed} >>> 0;
  const CREATED = ${input.createdAt};
  const BUDGET = ${WORKFLOW_LIMITS.agents};
  const PROMPT = ${WORKFLOW_LIMITS.prompt};
  const LABEL = ${WORKFLOW_LIMITS.label};
  const ABSENT = ${JSON.stringify(absent)};
  const STARTERS = ${JSON.stringify(STARTERS)};
  const T = ${JSON.stringify(texts)};

  const utf8 = (s) => {
    const out = [];
    for (const ch of s) {
      let c = ch.codePointAt(0);
      if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
      if (c < 0x80) out.push(c);
      else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
      else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
      else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    }
    return out;
  };
  const fnv = (s) => {
    let h = 0x811c9dc5;
    for (const b of utf8(s)) h = Math.imul(h ^ b, 0x01000193);
    return (h >>> 0).toString(16).padStart(8, "0");
  };

  const W = { next: 0, requests: [], mismatch: false, held: [], phase: "", phases: [{ title: "", started: 0, ended: 0 }], used: 0 };
  const phaseOf = (title) => {
    let p = W.phases.find((x) => x.title === title);
    if (!p) W.phases.push((p = { title, started: 0, ended: 0 }));
    return p;
  };
  const never = () => new Promise(() => {});

  function agent(prompt, opts) {
    if (typeof prompt !== "string" || prompt.trim() === "") throw new Error(T.needsPrompt);
    if (prompt.length > PROMPT) throw new Error(T.longPrompt);
    const o = opts && typeof opts === "object" ? opts : {};
    if (Object.prototype.hasOwnProperty.call(o, "schema")) throw new Error(T.schema);
    const model = typeof o.model === "string" && o.model !== "" ? o.model : null;
    const optional = o.optional === true;
    const index = W.next++;
    W.used = W.next;
    const digest = fnv(JSON.stringify([prompt, model, optional]));
    const phase = W.phase;
    phaseOf(phase).started++;
    const entry = JOURNAL[index];
    if (entry) {
      if (entry.digest !== digest) {
        W.mismatch = true;
        return never();
      }
      if (entry.status === "pending") return never();
      return new Promise((resolve, reject) => W.held.push({ index, entry, resolve, reject, optional, phase }));
    }
    const request = { index, prompt, digest, model, optional };
    if (typeof o.label === "string" && o.label.trim() !== "") request.label = o.label.slice(0, LABEL);
    W.requests.push(request);
    return never();
  }

  const release = (index) => {
    const i = W.held.findIndex((h) => h.index === index);
    if (i < 0) {
      W.mismatch = true;
      return;
    }
    const h = W.held.splice(i, 1)[0];
    const e = h.entry;
    phaseOf(h.phase).ended++;
    const record = { agent: e.agent, title: e.title, status: e.status, error: e.error, model: e.model, tokens: e.tokens, queuedAt: e.queuedAt, startedAt: e.startedAt, endedAt: e.endedAt };
    if (e.status !== "completed" && !h.optional) {
      const err = new Error(e.error || "Agent " + index + " " + e.status + ".");
      err.code = "agent-failed";
      err.index = index;
      h.reject(err);
    } else h.resolve(record);
  };

  function parallel(thunks) {
    return Promise.all(Array.from(thunks || [], (f) => (typeof f === "function" ? f() : f)));
  }
  function pipeline(items, ...stages) {
    return Promise.all(
      Array.from(items || [], (item, i) => stages.reduce((p, stage) => p.then((prev) => stage(prev, item, i)), Promise.resolve(item))),
    );
  }
  function phase(title) {
    const t = String(title == null ? "" : title).replace(/\\s+/g, " ").trim().slice(0, 120);
    if (t !== "") {
      W.phase = t;
      phaseOf(t);
    }
  }
  function random() {
    state = (state + 0x6d2b79f5) | 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  const RealDate = Date;
  class WorkflowDate extends RealDate {
    constructor(...a) {
      if (a.length === 0) super(CREATED);
      else super(...a);
    }
    static now() {
      return CREATED;
    }
  }
  Math.random = function () {
    throw new Error(T.mathRandom);
  };
${GUEST_CONSOLE}
  const define = (name, value) => Object.defineProperty(globalThis, name, { value, writable: false, configurable: false, enumerable: false });
  for (const name of ABSENT) {
    const text = (STARTERS.includes(name) ? T.starter : T.writer).split("NAME").join(name);
    define(name, function () {
      throw new Error(text);
    });
  }
  define("args", ARGS);
  define("agent", agent);
  define("parallel", parallel);
  define("pipeline", pipeline);
  define("phase", phase);
  define("now", () => CREATED);
  define("random", random);
  define("Date", WorkflowDate);
  define("budget", Object.freeze({ agents: BUDGET, used: () => W.used, remaining: () => Math.max(0, BUDGET - W.used) }));
  define("log", writer(""));
  define("console", console);
  // The round's own handle: the worker takes it and removes the global before the script runs.
  Object.defineProperty(globalThis, "__round", { configurable: true, value: {
    ended: () => JOURNAL.map((e, index) => ({ e, index })).filter((x) => x.e && x.e.status !== "pending").sort((a, b) => a.e.seq - b.e.seq).map((x) => x.index),
    release,
    report: () => JSON.stringify({ requests: W.requests, mismatch: W.mismatch, phase: W.phase, phases: W.phases, asked: W.next }),
  } });
})();
`;
}
