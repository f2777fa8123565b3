import { useEffect, useRef } from "react";
import { Button } from "../../ui";
import type { WindowState } from "./store";
import { pendingOpen, openAddress, type OpenCall, type Screen } from "./openCard";

export const OPEN_TEXTS = {
  prompt: "The agent wants you to view their work",
  open: "Open",
  blocked: "Available once the agent has finished this turn",
} as const;

interface Message {
  role: string;
  parts: readonly unknown[];
}

export interface OpenFollow {
  call: OpenCall;
  address: string;
  /** The target's database differs from the window's scope: the window moves there. */
  moves: boolean;
}

/**
 * The pending `open` call of a window. A call that appears while the window is enabled and selected is
 * followed at once, a single time; calls already there when the conversation loaded only show the card.
 */
export function useOpenCall(options: {
  messages: readonly Message[];
  opened: string | undefined;
  screen: Screen;
  scope: string;
  streaming: boolean;
  enabled: boolean;
  selected: boolean;
  follow(f: OpenFollow): void;
}): { pending: OpenFollow | null; blocked: boolean } {
  const call = pendingOpen(options.messages, options.opened, options.screen);
  const pending = call ? { call, address: openAddress(call.target), moves: call.target.db !== options.scope } : null;
  // Keeping another database's page from being opened mid-turn keeps the running turn's window where it is.
  const blocked = pending !== null && options.streaming && pending.moves;
  const known = useRef<Set<string> | null>(null);
  if (known.current === null) known.current = new Set(call ? [call.id] : []);
  const follow = useRef(options.follow);
  follow.current = options.follow;

  const id = pending?.call.id;
  useEffect(() => {
    if (!pending || known.current!.has(pending.call.id)) return;
    if (!options.enabled || !options.selected || blocked) return;
    known.current!.add(pending.call.id);
    follow.current(pending);
  }, [id, options.enabled, options.selected, blocked]); // eslint-disable-line react-hooks/exhaustive-deps

  return { pending, blocked };
}

export function OpenCard({ pending, blocked, onOpen }: { pending: OpenFollow; blocked: boolean; onOpen(f: OpenFollow): void }) {
  return (
    <div role="status" data-open-card className="flex flex-col gap-1.5 rounded-lg border border-primary/40 bg-selected/40 p-3">
      <p className="m-0 text-sm font-medium">{OPEN_TEXTS.prompt}</p>
      {pending.call.summary && <p className="m-0 text-sm text-muted-foreground" dir="auto">{pending.call.summary}</p>}
      <div className="flex items-center gap-2 pt-1">
        <Button variant="primary" size="sm" disabled={blocked} title={blocked ? OPEN_TEXTS.blocked : undefined} onClick={() => onOpen(pending)}>
          {OPEN_TEXTS.open}
        </Button>
        {blocked && <p className="m-0 text-xs text-muted-foreground">{OPEN_TEXTS.blocked}</p>}
      </div>
    </div>
  );
}

/** Following a call: remembered by the window, the conversation marked seen, the window moved, the page changed. */
export function followOpen(
  f: OpenFollow,
  deps: { key: string; agentId?: string; store: Pick<WindowState, "setOpened" | "rehome">; seen(agent: string): Promise<unknown>; navigate(address: string): void },
): void {
  deps.store.setOpened(deps.key, f.call.id);
  if (deps.agentId) void deps.seen(deps.agentId).catch((error) => console.warn("[agent] could not mark the conversation seen", error));
  if (f.moves) deps.store.rehome(deps.key, f.call.target.db, f.address);
  deps.navigate(f.address);
}
