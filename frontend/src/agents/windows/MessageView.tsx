// One message of an agent window: who said it, what was said (markdown), what the agent thought, each tool
// call as a card with its arguments and its result or error, the files attached, and the notices of the turn.
import type { UIMessage } from "ai";
import { Link } from "react-router";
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
    <Link to={browserUrl(id)} data-open-browser={id}>
      {MESSAGE_TEXTS.openBrowser}
    </Link>
  );
}

function ToolCard({ part, streaming }: { part: Part; streaming: boolean }) {
  const name = toolName(part);
  const state = toolState(part, streaming);
  const output = part.output === undefined ? undefined : readToolOutput(part.output);
  const browser = name === "browse" ? browserOf(part) : undefined;
  return (
    <details className="rounded border border-border text-sm" data-tool={name} data-tool-state={state} open={state === "failed" || undefined}>
      <summary className="flex cursor-pointer items-center gap-2 px-2 py-1">
        <code className="font-mono">{name}</code>
        <span data-tool-state-label>{STATE_LABEL[state]}</span>
      </summary>
      <div className="flex flex-col gap-1 px-2 pb-2">
        <section aria-label={MESSAGE_TEXTS.arguments}>
          <h5 className="text-xs text-muted-foreground">{MESSAGE_TEXTS.arguments}</h5>
          <pre className="overflow-x-auto whitespace-pre-wrap break-words font-mono text-xs">{shownValue(part.input)}</pre>
        </section>
        {state === "failed" && typeof part.errorText === "string" && (
          <section aria-label={MESSAGE_TEXTS.error}>
            <h5 className="text-xs text-destructive">{MESSAGE_TEXTS.error}</h5>
            <pre className="whitespace-pre-wrap break-words font-mono text-xs">{part.errorText}</pre>
          </section>
        )}
        {state === "done" && (
          <section aria-label={MESSAGE_TEXTS.result}>
            <h5 className="text-xs text-muted-foreground">{MESSAGE_TEXTS.result}</h5>
            <pre className="max-h-64 overflow-auto whitespace-pre-wrap break-words font-mono text-xs">{shownValue(output)}</pre>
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
      <details className="text-sm text-muted-foreground" data-reasoning>
        <summary className="cursor-pointer">{MESSAGE_TEXTS.thinking}</summary>
        <Reply text={part.text} />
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
      <p className="text-xs italic text-muted-foreground" data-notice>
        {part.data.text}
      </p>
    );
  return null;
}

function Chip({ name }: { name: string }) {
  return (
    <span className="inline-flex max-w-full items-center truncate rounded-full border border-border px-2 py-0.5 text-xs" data-attachment title={name}>
      {name}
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
      <li data-role="user" className="flex flex-col items-end gap-1">
        <span className="text-xs text-muted-foreground" data-author>
          {author}
        </span>
        {said.length > 0 && <p className="whitespace-pre-wrap break-words rounded-lg bg-muted px-3 py-2">{said.join("\n\n")}</p>}
        {names.length > 0 && (
          <div className="flex flex-wrap justify-end gap-1">
            {names.map((name, i) => (
              <Chip key={i} name={name} />
            ))}
          </div>
        )}
      </li>
    );
  }
  return (
    <li data-role={message.role} className="flex flex-col gap-1">
      <span className="text-xs text-muted-foreground" data-author>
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
    <section aria-label="Browser" className="rounded border border-border p-2">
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
