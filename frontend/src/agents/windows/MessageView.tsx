// One message of an agent window: who said it, what was said (markdown), what the agent thought, each tool
// call as a card with its arguments and its result or error, the files attached, and the notices of the turn.
import type { UIMessage } from "ai";
import { Brain, ChevronRight, FileText, Wrench, X } from "lucide-react";
import { Link } from "react-router";
import { Badge, Spinner } from "../../ui";
import { browserUrl } from "../../navigation/urls";
import { liveOf, useLiveBrowsers } from "../browser/liveView";
import { LiveBrowserView } from "../browser/LiveBrowserView";
import { DATA } from "../engine/types";
import { isToolPart, toolName, type Part } from "../messages/parts";
import { isMediaResult, readToolOutput } from "../messages/toolOutput";
import { isPlainObject } from "../messages/text";
import { readShown, ShownView } from "./RecordViews";
import { Reply } from "./Reply";

export const MESSAGE_TEXTS = {
  you: "You",
  agent: "Agent",
  system: "Zentrova",
  thinking: "Thinking",
  arguments: "Arguments",
  result: "Result",
  error: "Error",
  running: "Running",
  done: "Done",
  failed: "Failed",
  stopped: "Not finished",
  openBrowser: "Open the browser",
  remove: "Remove",
} as const;

/** Who said a message, in the words the window shows. */
export function authorOf(role: string, agentName: string | undefined): string {
  if (role === "user") return MESSAGE_TEXTS.you;
  if (role === "system") return MESSAGE_TEXTS.system;
  return agentName || MESSAGE_TEXTS.agent;
}

export type ToolState = "running" | "done" | "failed" | "stopped";

/** A tool part's state as its card shows it; a call left waiting in a finished reply did not finish. */
export function toolState(p: Part, streaming: boolean): ToolState {
  if (p.state === "output-error" || p.state === "output-denied") return "failed";
  if (p.state === "output-available") return "done";
  return streaming ? "running" : "stopped";
}

const STATE_LABEL: Record<ToolState, string> = { running: MESSAGE_TEXTS.running, done: MESSAGE_TEXTS.done, failed: MESSAGE_TEXTS.failed, stopped: MESSAGE_TEXTS.stopped };

/** A value as the card shows it: text as it is, anything else as indented JSON. */
export function shownValue(v: unknown): string {
  if (typeof v === "string") return v;
  if (v === undefined) return "";
  try {
    return JSON.stringify(v, null, 2) ?? "";
  } catch {
    return String(v);
  }
}

/** The browser a `browse` call worked in: named by its input, else by its result's first line. */
export function browserOf(p: Part): string | undefined {
  if (isPlainObject(p.input) && typeof p.input.browser === "string" && p.input.browser !== "") return p.input.browser;
  const text = isMediaResult(p.output) ? p.output.value : p.output;
  const first = typeof text === "string" ? text.split("\n", 1)[0] : "";
  return /^Browser (\S+)$/.exec(first ?? "")?.[1];
}

function BrowserLink({ id }: { id: string }) {
  const open = useLiveBrowsers((s) => id in s.sessions);
  if (!open) return null;
  return (
    <Link to={browserUrl(id)} data-open-browser={id} className="px-3 pb-2 text-sm">
      {MESSAGE_TEXTS.openBrowser}
    </Link>
  );
}

const STATE_BADGE: Record<ToolState, "neutral" | "primary" | "success" | "destructive" | "warning"> = { running: "primary", done: "success", failed: "destructive", stopped: "warning" };

// Arguments and results are machine text: monospace, wrapped, long ones scroll inside their own box.
const CODE_BOX = "m-0 max-h-64 overflow-auto rounded-md bg-muted px-2 py-1.5 font-mono text-xs whitespace-pre-wrap break-words text-foreground";

function ToolCard({ part, streaming }: { part: Part; streaming: boolean }) {
  const name = toolName(part);
  const state = toolState(part, streaming);
  const output = part.output === undefined ? undefined : readToolOutput(part.output);
  const browser = name === "browse" ? browserOf(part) : undefined;
  const args = shownValue(part.input);
  return (
    <details
      className="group/tool min-w-0 rounded-lg border border-border bg-surface text-sm shadow-sm"
      data-tool={name}
      data-tool-state={state}
      open={state === "failed" || undefined}
    >
      <summary className="flex h-9 cursor-pointer list-none items-center gap-2 rounded-lg px-2.5 select-none hover:bg-accent [&::-webkit-details-marker]:hidden">
        <ChevronRight aria-hidden className="size-3.5 shrink-0 text-muted-foreground transition-transform group-open/tool:rotate-90" />
        <Wrench aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
        <code className="min-w-0 flex-1 truncate font-mono text-xs font-medium">{name}</code>
        {state === "running" && <Spinner className="size-3.5" />}
        <Badge variant={STATE_BADGE[state]} data-tool-state-label>
          {STATE_LABEL[state]}
        </Badge>
      </summary>
      <div className="flex flex-col gap-2 border-t border-border px-2.5 pt-2 pb-2.5">
        {/* A call without arguments would show an empty box. */}
        {args !== "" && (
          <section aria-label={MESSAGE_TEXTS.arguments} className="flex flex-col gap-1">
            <h5 className="m-0 text-xs font-medium text-muted-foreground">{MESSAGE_TEXTS.arguments}</h5>
            <pre className={CODE_BOX}>{args}</pre>
          </section>
        )}
        {state === "failed" && typeof part.errorText === "string" && (
          <section aria-label={MESSAGE_TEXTS.error} className="flex flex-col gap-1">
            <h5 className="m-0 text-xs font-medium text-destructive">{MESSAGE_TEXTS.error}</h5>
            <pre className={`${CODE_BOX} border border-destructive/30 bg-destructive/10`}>{part.errorText}</pre>
          </section>
        )}
        {state === "done" && (
          <section aria-label={MESSAGE_TEXTS.result} className="flex flex-col gap-1">
            <h5 className="m-0 text-xs font-medium text-muted-foreground">{MESSAGE_TEXTS.result}</h5>
            <pre className={CODE_BOX}>{shownValue(output)}</pre>
          </section>
        )}
      </div>
      {browser && <BrowserLink id={browser} />}
    </details>
  );
}

function PartView({ part, streaming }: { part: unknown; streaming: boolean }) {
  if (!isPlainObject(part)) return null;
  if (part.type === "text" && typeof part.text === "string") return <Reply text={part.text} />;
  if (part.type === "reasoning" && typeof part.text === "string" && part.text.trim() !== "")
    return (
      <details className="group/think text-sm text-muted-foreground" data-reasoning>
        <summary className="inline-flex cursor-pointer list-none items-center gap-1.5 rounded-md px-1 py-0.5 select-none hover:bg-accent [&::-webkit-details-marker]:hidden">
          <ChevronRight aria-hidden className="size-3.5 transition-transform group-open/think:rotate-90" />
          <Brain aria-hidden className="size-3.5" />
          {MESSAGE_TEXTS.thinking}
        </summary>
        <div className="mt-1 border-l-2 border-border pl-3">
          <Reply text={part.text} />
        </div>
      </details>
    );
  if (part.type === "tool-show" && part.state === "output-available") {
    const shown = readShown(part.output);
    if (shown) return <ShownView shown={shown} />;
  }
  if (isToolPart(part)) return <ToolCard part={part} streaming={streaming} />;
  if (part.type === "file") return <Chip name={typeof part.filename === "string" ? part.filename : ""} />;
  if ((part.type === DATA.notice || part.type === DATA.waiting) && isPlainObject(part.data) && typeof part.data.text === "string" && part.data.text !== "")
    return (
      <p className="m-0 text-xs text-muted-foreground italic" data-notice>
        {part.data.text}
      </p>
    );
  return null;
}

/**
 * An attached file by its name, as a chip: cut with an ellipsis, whole on hover. A file still waiting to be
 * sent carries a button that takes it off again.
 */
export function Chip({ name, onRemove }: { name: string; onRemove?(): void }) {
  const marker = onRemove ? { "data-pending-attachment": true } : { "data-attachment": true };
  return (
    <span className="inline-flex h-6 max-w-full min-w-0 items-center gap-1 rounded-full border border-border bg-surface pr-1 pl-2 text-xs text-foreground" title={name} {...marker}>
      <FileText aria-hidden className="size-3.5 shrink-0 text-muted-foreground" />
      <span dir="auto" className="min-w-0 truncate pr-1">
        {name}
      </span>
      {onRemove && (
        <button type="button" aria-label={`${MESSAGE_TEXTS.remove} ${name}`} onClick={onRemove} className="-mr-0.5 inline-flex size-4 shrink-0 items-center justify-center rounded-full text-muted-foreground hover:bg-accent hover:text-foreground">
          <X aria-hidden className="size-3" />
        </button>
      )}
    </span>
  );
}

/** The names of a user message's files: converted documents travel as text but show by their names. */
function attachedNames(parts: readonly Record<string, unknown>[]): string[] {
  const names: string[] = [];
  for (const p of parts) {
    if (p.type === "text" && isPlainObject(p.attachment)) names.push(String(p.attachment.filename ?? ""));
    else if (p.type === "file") names.push(typeof p.filename === "string" ? p.filename : "");
  }
  return names;
}

export function MessageView({ message, agentName, streaming }: { message: UIMessage; agentName?: string; streaming: boolean }) {
  const author = authorOf(message.role, agentName);
  const parts = message.parts as Record<string, unknown>[];
  if (message.role === "user") {
    const said = parts.filter((p) => p.type === "text" && typeof p.text === "string" && !isPlainObject(p.attachment)).map((p) => p.text as string);
    const names = attachedNames(parts);
    return (
      <li data-role="user" className="flex flex-col items-end gap-1 pl-8">
        <span className="px-1 text-xs font-medium text-muted-foreground" data-author>
          {author}
        </span>
        {said.length > 0 && (
          <p dir="auto" className="m-0 max-w-full rounded-2xl rounded-tr-md bg-selected px-3 py-2 whitespace-pre-wrap break-words text-selected-foreground">
            {said.join("\n\n")}
          </p>
        )}
        {names.length > 0 && (
          <div className="flex max-w-full flex-wrap justify-end gap-1">
            {names.map((name, i) => (
              <Chip key={i} name={name} />
            ))}
          </div>
        )}
      </li>
    );
  }
  return (
    <li data-role={message.role} className="flex min-w-0 flex-col gap-2">
      <span className="text-xs font-medium text-muted-foreground" data-author>
        {author}
      </span>
      {parts.map((p, i) => (
        <PartView key={i} part={p} streaming={streaming} />
      ))}
    </li>
  );
}

/** The agent's open browsers, live, each opening its own page. */
export function BrowserCard({ agent }: { agent: string | undefined }) {
  const any = useLiveBrowsers((s) => agent !== undefined && liveOf(s.sessions, agent).length > 0);
  if (!any) return null;
  return (
    <section aria-label="Browser" className="rounded-lg border border-border bg-surface p-2">
      <LiveBrowserView
        agent={agent}
        action={(id) => (
          <Link to={browserUrl(id)} data-open-browser={id}>
            {MESSAGE_TEXTS.openBrowser}
          </Link>
        )}
      />
    </section>
  );
}
