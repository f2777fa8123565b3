// The reply a stream of UI message chunks builds, kept so that a part that
// did not change stays the same object: measures cached per object then hold
// across writes, and the view's copy re-renders only what changed.
import type { UIMessageChunk } from "ai";
import { isToolPart, type Part } from "../messages/parts";
import { isPlainObject } from "../messages/text";
import type { Clock } from "../subagents/scheduler";

export const MIRROR_TIMES = { coalesceMs: 100, liveMs: 50 } as const;

const FINISHED_TOOL_STATES = new Set(["output-available", "output-error", "output-denied"]);

/** Whether a part will not change any more. */
export function isFinishedPart(part: unknown): boolean {
  if (!isPlainObject(part)) return true;
  const p = part as Part;
  if (p.type === "text" || p.type === "reasoning") return p.state !== "streaming";
  if (p.type === "data-waiting") return !waitingText(p);
  if (isToolPart(p)) return FINISHED_TOOL_STATES.has(String(p.state));
  return true;
}

/** The text of a usage-limit or waiting banner, empty when none shows. */
export function waitingText(part: Part): string {
  const data = part.data;
  const text = isPlainObject(data) ? data.text : part.text;
  return typeof text === "string" ? text : "";
}

type Chunk = UIMessageChunk & Record<string, unknown>;
type Pending = { type: "text-delta" | "reasoning-delta" | "tool-input-delta"; id: string; delta: string };

export class ReplyMirror {
  /** The reply's parts as they stand. */
  readonly parts: Part[] = [];
  /** The text of the stream's last "error" chunk. */
  error: string | undefined;
  messageId: string | undefined;
  #byKey = new Map<string, number>();
  #inputText = new Map<string, string>();
  #pending: Pending | null = null;
  #pendingTimer: unknown = null;
  #live: Part[] = [];
  #liveAt = -Infinity;
  #liveTimer: unknown = null;

  constructor(
    private readonly clock: Clock,
    /** Told after every applied chunk. */
    private readonly changed: () => void = () => undefined,
    /** Told when the view's copy was refreshed. */
    private readonly onLive: (parts: readonly Part[]) => void = () => undefined,
  ) {}

  push(chunk: UIMessageChunk): void {
    const c = chunk as Chunk;
    if (c.type === "text-delta" || c.type === "reasoning-delta" || c.type === "tool-input-delta") {
      const id = c.type === "tool-input-delta" ? String(c.toolCallId) : String(c.id);
      const delta = String(c.type === "tool-input-delta" ? c.inputTextDelta : c.delta);
      const p = this.#pending;
      if (p && p.type === c.type && p.id === id) p.delta += delta;
      else {
        this.flush();
        this.#pending = { type: c.type, id, delta };
      }
      if (this.#pendingTimer !== null) this.clock.clearTimeout(this.#pendingTimer);
      this.#pendingTimer = this.clock.setTimeout(() => {
        this.#pendingTimer = null;
        this.flush();
      }, MIRROR_TIMES.coalesceMs);
      return;
    }
    this.flush();
    if (this.#apply(c)) this.#after();
  }

  /** Forwards merged deltas that are still held back. */
  flush(): void {
    if (this.#pendingTimer !== null) this.clock.clearTimeout(this.#pendingTimer);
    this.#pendingTimer = null;
    const p = this.#pending;
    if (!p) return;
    this.#pending = null;
    if (p.type === "tool-input-delta") this.#toolInput(p.id, p.delta);
    else this.#delta(p.type === "text-delta" ? "text" : "reasoning", p.id, p.delta);
    this.#after();
  }

  /** The view's copy: at most 50 ms old, unchanged parts as the same objects. */
  live(): readonly Part[] {
    return this.#live;
  }

  dispose(): void {
    this.flush();
    if (this.#liveTimer !== null) this.clock.clearTimeout(this.#liveTimer);
    this.#liveTimer = null;
    this.#refresh();
  }

  #after(): void {
    this.changed();
    const now = this.clock.now();
    if (now - this.#liveAt >= MIRROR_TIMES.liveMs) this.#refresh();
    else
      this.#liveTimer ??= this.clock.setTimeout(() => {
        this.#liveTimer = null;
        this.#refresh();
      }, MIRROR_TIMES.liveMs - (now - this.#liveAt));
  }

  #refresh(): void {
    this.#liveAt = this.clock.now();
    this.#live = this.parts.slice();
    this.onLive(this.#live);
  }

  #put(key: string, part: Part): void {
    const at = this.#byKey.get(key);
    if (at === undefined) {
      this.#byKey.set(key, this.parts.length);
      this.parts.push(part);
    } else this.parts[at] = part;
  }

  #get(key: string): Part | undefined {
    const at = this.#byKey.get(key);
    return at === undefined ? undefined : this.parts[at];
  }

  #delta(kind: "text" | "reasoning", id: string, delta: string): void {
    const key = `${kind}:${id}`;
    const p = this.#get(key) ?? { type: kind, text: "", state: "streaming" };
    this.#put(key, { ...p, text: `${String(p.text ?? "")}${delta}` });
  }

  #toolInput(id: string, delta: string): void {
    const text = `${this.#inputText.get(id) ?? ""}${delta}`;
    this.#inputText.set(id, text);
    const key = `tool:${id}`;
    const p = this.#get(key);
    if (!p) return;
    let input: unknown = p.input;
    try {
      input = JSON.parse(text);
    } catch {
      // Partial JSON: the input stays as it last parsed.
    }
    this.#put(key, { ...p, input });
  }

  #tool(c: Chunk, changes: Part): void {
    const id = String(c.toolCallId);
    const key = `tool:${id}`;
    const known = this.#get(key);
    const name = typeof c.toolName === "string" ? c.toolName : known ? String(known.toolName ?? String(known.type).slice(5)) : "";
    const base: Part = known ?? (c.dynamic ? { type: "dynamic-tool", toolName: name, toolCallId: id } : { type: `tool-${name}`, toolCallId: id });
    const part: Part = { ...base, ...changes };
    if (typeof c.title === "string") part.title = c.title;
    if (c.providerMetadata !== undefined && changes.state !== "output-available") part.callProviderMetadata = c.providerMetadata;
    if (c.providerExecuted !== undefined) part.providerExecuted = c.providerExecuted;
    this.#put(key, part);
  }

  /** Applies one chunk; false when it changed nothing of the parts. */
  #apply(c: Chunk): boolean {
    const type = c.type;
    switch (type) {
      case "text-start":
      case "reasoning-start": {
        const kind = type === "text-start" ? "text" : "reasoning";
        const part: Part = { type: kind, text: "", state: "streaming" };
        if (c.providerMetadata !== undefined) part.providerMetadata = c.providerMetadata;
        this.#put(`${kind}:${String(c.id)}`, part);
        return true;
      }
      case "text-end":
      case "reasoning-end": {
        const key = `${type === "text-end" ? "text" : "reasoning"}:${String(c.id)}`;
        const p = this.#get(key);
        if (!p) return false;
        const done: Part = { ...p, state: "done" };
        if (c.providerMetadata !== undefined) done.providerMetadata = c.providerMetadata;
        this.#put(key, done);
        return true;
      }
      case "tool-input-start":
        this.#tool(c, { state: "input-streaming", input: undefined });
        return true;
      case "tool-input-available":
        this.#tool(c, { state: "input-available", input: c.input });
        return true;
      case "tool-input-error":
        this.#tool(c, { state: "output-error", input: c.input, errorText: c.errorText });
        return true;
      case "tool-approval-request":
        this.#tool(c, { state: "approval-requested", approval: { id: c.approvalId } });
        return true;
      case "tool-output-available":
        this.#tool(c, c.preliminary ? { output: c.output, preliminary: true } : { state: "output-available", output: c.output, preliminary: undefined });
        return true;
      case "tool-output-error":
        this.#tool(c, { state: "output-error", errorText: c.errorText });
        return true;
      case "tool-output-denied":
        this.#tool(c, { state: "output-denied" });
        return true;
      case "start-step":
        this.parts.push({ type: "step-start" });
        return true;
      case "file":
        this.parts.push({ type: "file", url: c.url, mediaType: c.mediaType });
        return true;
      case "source-url":
      case "source-document": {
        const { type: _t, providerMetadata: _m, ...rest } = c;
        this.parts.push({ type, ...rest });
        return true;
      }
      case "error":
        this.error = String(c.errorText ?? "");
        return false;
      case "start":
        if (typeof c.messageId === "string") this.messageId ??= c.messageId;
        return false;
      default:
        break;
    }
    if (typeof type === "string" && type.startsWith("data-")) {
      if (c.transient) return false;
      const part: Part = { type, data: c.data };
      if (typeof c.id === "string") {
        part.id = c.id;
        this.#put(`${type}:${c.id}`, part);
      } else this.parts.push(part);
      return true;
    }
    return false;
  }
}
