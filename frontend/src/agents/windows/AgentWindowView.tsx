import { createContext, useContext, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useLocation, useNavigate } from "react-router";
import { ModelPicker } from "../../ai/ModelPicker";
import { usePickerState } from "../../ai/usePicker";
import { usePlatform } from "../../platform";
import { SETTINGS_PARAM } from "../../settings/SettingsDialog";
import type { UIMessage } from "ai";
import { useCloudQuery } from "../../local/hooks";
import { isPlainObject } from "../messages/text";
import { cardFor, type Card, type QuestionBoard } from "../publish/cards";
import { realClock, type Clock } from "../subagents/scheduler";
import { Avatar, useMood } from "./Avatar";
import { toolErrors, type MoodFacts } from "./avatar";
import type { ConversationCache } from "./cache";
import type { Conversation } from "./conversation";
import { questionNote } from "./lists";
import { SubagentsPanel, TodoList } from "./Lists";
import { followOpen, OpenCard, useOpenCall } from "./OpenCard";
import { QuestionCard, readQuestions, type Answer } from "./QuestionCard";
import { BrowserCard, MessageView } from "./MessageView";
import { useAgentWindows, windowStore, type AgentWindow } from "./store";

/** What the windows need of the rest of the page: their conversations, and sending, stopping and answering. */
export interface WindowServices {
  cache: ConversationCache<Conversation>;
  /** Loads a stored conversation into its entry. */
  load(c: Conversation): Promise<void>;
  /** Sends a message; rejects with the text to show when it is refused. */
  send(c: Conversation, w: AgentWindow, text: string, files: readonly File[]): Promise<void>;
  stop(c: Conversation, w: AgentWindow): Promise<void>;
  /** Answers an `ask` call of the conversation; a notice to show when the answer was not taken. */
  answer(c: Conversation, toolCallId: string, answers: Answer[]): string | undefined | void;
  /** Marks a conversation seen once the user followed its `open` call. */
  seen(agent: string): Promise<unknown>;
  /** The question cards shown on this computer, keyed by the window's conversation; none while signed out. */
  board?(): QuestionBoard | undefined;
  clock?: Clock;
}

const ServicesContext = createContext<WindowServices | null>(null);

export function WindowServicesProvider({ services, children }: { services: WindowServices; children: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

export function useWindowServices(): WindowServices {
  const s = useContext(ServicesContext);
  if (!s) throw new Error("agent windows need their services");
  return s;
}

export const WINDOW_TEXTS = {
  placeholder: "Message the agent…",
  working: "Working…",
  answer: "Waiting for your answer",
  finished: "Finished",
  failed: "Failed",
  send: "Send",
  stop: "Stop",
  attach: "Attach files",
  queued: "Queued",
  remove: "Remove",
  close: "Close",
  newAgent: "New agent",
} as const;

/** The window's conversation entry, kept mounted in the cache while this view shows it. */
function useConversation(services: WindowServices, w: AgentWindow): Conversation {
  const conversation = services.cache.get(w.key, w.agentId);
  useEffect(() => services.cache.mount(w.key, w.agentId), [services, w.key, w.agentId]);
  useEffect(() => {
    if (!conversation.loaded && w.agentId && conversation.messages.length === 0 && !conversation.busy)
      void services.load(conversation).catch((error) => console.warn("[agent] could not load the conversation", error));
  }, [services, conversation, w.agentId]);
  useSyncExternalStore(
    (l) => conversation.subscribe(l),
    () => conversation.version(),
  );
  return conversation;
}

interface PendingAsk {
  toolCallId: string;
  input: unknown;
}

function pendingAsk(messages: readonly UIMessage[]): PendingAsk | null {
  const last = messages.at(-1);
  if (!last || last.role !== "assistant") return null;
  for (let i = last.parts.length - 1; i >= 0; i--) {
    const p = last.parts[i] as Record<string, unknown>;
    if (p.type === "tool-ask" && p.state === "input-available" && typeof p.toolCallId === "string") return { toolCallId: p.toolCallId, input: p.input };
  }
  return null;
}

/** The board's cards of a conversation, read afresh whenever the board changes. */
function useBoardCards(board: QuestionBoard | undefined, agent: string | undefined): readonly Card[] {
  const [, setVersion] = useState(0);
  useEffect(() => board?.subscribe(() => setVersion((v) => v + 1)), [board]);
  return board && agent ? board.cards(agent) : [];
}

type WindowStatus = "working" | "answer" | "finished" | "failed" | null;

/** What the conversation is doing, as its status line says it; nothing before it ran here. */
function statusOf(c: Conversation, asking: boolean, ranHere: boolean): WindowStatus {
  if (asking) return "answer";
  if (c.streaming) return "working";
  if (!ranHere || c.notice) return null;
  return c.status === "error" ? "failed" : "finished";
}

function StatusLine({ status }: { status: WindowStatus }) {
  if (!status) return null;
  return (
    <p role="status" aria-live="polite" data-window-status={status} className="flex items-center gap-2 text-xs text-muted-foreground">
      {status === "working" && <span aria-hidden className="inline-block size-2 animate-pulse rounded-full bg-current" data-streaming />}
      {WINDOW_TEXTS[status]}
    </p>
  );
}

function moodFacts(c: Conversation, asking: boolean, ranHere: boolean): MoodFacts {
  const last = c.messages.at(-1);
  const errors = last?.role === "assistant" ? toolErrors(last.parts) : 0;
  if (c.streaming) return { phase: asking ? "waiting" : "working", toolErrors: errors };
  if (!ranHere) return { phase: "idle", toolErrors: errors };
  return { phase: "idle", outcome: c.status === "error" ? "failed" : "done", toolErrors: errors };
}

/** One agent window: the conversation, its cards and the message box. */
export function AgentWindowView({ windowKey, selected = true, enabled = true, onClose }: { windowKey: string; selected?: boolean; enabled?: boolean; onClose?(): void }) {
  const w = useAgentWindows((s) => s.windows.find((x) => x.key === windowKey));
  if (!w) return null;
  return <WindowBody w={w} selected={selected} enabled={enabled} onClose={onClose} />;
}

function WindowBody({ w, selected, enabled, onClose }: { w: AgentWindow; selected: boolean; enabled: boolean; onClose?(): void }) {
  const services = useWindowServices();
  const c = useConversation(services, w);
  const navigate = useNavigate();
  const location = useLocation();
  const title = useAgentWindows((s) => s.titles[w.key]);
  const agentId = w.agentId ?? c.agent;
  const record = useCloudQuery<{ title?: string } | null>("agents:get", agentId ? { agent: agentId } : "skip");
  useEffect(() => {
    if (typeof record?.title === "string" && record.title !== "") windowStore.getState().setTitle(w.key, record.title);
  }, [record?.title, w.key]);
  // The draft lives in the window store, so it survives the view going away when the page changes.
  const kept = useAgentWindows((s) => s.drafts[w.key]);
  const text = kept ?? w.prompt;
  const setText = (next: string) => windowStore.getState().setDraftText(w.key, next);
  const [files, setFiles] = useState<File[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const ranHere = useRef(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  // A prefilled prompt is finished by the user: the caret waits at its end.
  useEffect(() => {
    const area = input.current;
    if (!area || w.prompt === "") return;
    area.focus();
    area.setSelectionRange(area.value.length, area.value.length);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  if (c.streaming) ranHere.current = true;

  const ask = pendingAsk(c.messages);
  // Beside the conversation's own question, the board holds its subagents' questions (the window is their
  // parent's); they show one at a time after it, each noted with the asking subagent's name.
  const board = services.board?.();
  const cards = useBoardCards(board, agentId);
  const own = ask && board && agentId ? cardFor(board, agentId, ask.toolCallId, ask.input) : undefined;
  const others = cards.filter((card) => card !== own);
  const asked = ask ? undefined : others[0];
  const note = asked ? questionNote({ asker: asked.name, waiting: others.length - 1 }) : "";
  const mood = useMood(moodFacts(c, ask !== null, ranHere.current), { clock: services.clock ?? realClock, onMood: (m) => windowStore.getState().setMood(w.key, m) });

  const params = new URLSearchParams(location.search);
  const database = location.pathname.split("/")[1] ?? "";
  const { pending, blocked } = useOpenCall({
    messages: c.messages,
    opened: w.opened,
    screen: { database, page: params.get("p") ?? undefined, address: `${location.pathname}${location.search}` },
    scope: w.scope,
    streaming: c.streaming,
    enabled,
    selected,
    follow: (f) => followOpen(f, { key: w.key, agentId: w.agentId ?? c.agent, store: windowStore.getState(), seen: services.seen, navigate }),
  });

  const send = async () => {
    setProblem(null);
    const message = text;
    const attached = files;
    setText("");
    setFiles([]);
    try {
      await services.send(c, w, message, attached);
    } catch (error) {
      setText(message);
      setFiles(attached);
      setProblem(error instanceof Error ? error.message : String(error));
    }
  };

  const queued = c.queue.items;
  return (
    <section role="region" aria-label={title || WINDOW_TEXTS.newAgent} data-agent-window={w.key} onFocus={() => windowStore.getState().focus(w.key)}>
      <header>
        <Avatar seed={w.seed} mood={mood} />
        <h2>{title || WINDOW_TEXTS.newAgent}</h2>
        {onClose && (
          <button type="button" aria-label={WINDOW_TEXTS.close} onClick={onClose}>
            ×
          </button>
        )}
      </header>
      <ol aria-label="Messages" className="flex flex-col gap-3">
        {c.messages.map((m, i) => (
          <MessageView key={m.id} message={m} agentName={title || undefined} streaming={c.streaming && i === c.messages.length - 1} />
        ))}
      </ol>
      <StatusLine status={statusOf(c, ask !== null || asked !== undefined, ranHere.current)} />
      {c.notice && <p role="alert">{c.notice}</p>}
      {c.status === "error" && c.chat.error && <p role="alert">{c.chat.error.message}</p>}
      <BrowserCard agent={agentId} />
      {ask && (
        <QuestionCard
          key={ask.toolCallId}
          questions={readQuestions(ask.input)}
          clock={services.clock}
          onAnswer={(answers) => {
            const notice = services.answer(c, ask.toolCallId, answers);
            setProblem(notice || null);
          }}
        />
      )}
      {asked && (
        <div data-question-card={asked.id}>
          {note && <p>{note}</p>}
          <QuestionCard
            key={asked.id}
            questions={readQuestions({ questions: asked.questions })}
            clock={services.clock}
            onAnswer={(answers) => setProblem(board?.answer(asked.id, answers) ?? null)}
          />
        </div>
      )}
      {pending && <OpenCard pending={pending} blocked={blocked} onOpen={(f) => followOpen(f, { key: w.key, agentId: w.agentId ?? c.agent, store: windowStore.getState(), seen: services.seen, navigate })} />}
      <TodoList messages={c.messages} />
      {agentId && <SubagentsPanel agent={agentId} messages={c.messages} clock={services.clock} />}
      {queued.length > 0 && (
        <ul aria-label={WINDOW_TEXTS.queued}>
          {queued.map((q) => (
            <li key={q.id}>
              <span>{q.message.parts.map((p) => (p.type === "text" ? String(p.text) : "")).join(" ")}</span>
              <button type="button" onClick={() => c.queue.dequeue(q.id)}>
                {WINDOW_TEXTS.remove}
              </button>
            </li>
          ))}
        </ul>
      )}
      {problem && <p role="alert">{problem}</p>}
      {/* Outside the form: Enter in the picker's search must not send the message. */}
      <WindowModelPicker />
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <textarea
          ref={input}
          aria-label={WINDOW_TEXTS.placeholder}
          placeholder={WINDOW_TEXTS.placeholder}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <input ref={fileInput} type="file" multiple hidden aria-label={WINDOW_TEXTS.attach} onChange={(e) => setFiles([...files, ...Array.from(e.target.files ?? [])])} />
        <button type="button" onClick={() => fileInput.current?.click()}>
          {WINDOW_TEXTS.attach}
        </button>
        {files.map((f, i) => (
          <span key={`${i}:${f.name}`} data-pending-attachment>
            {f.name}
          </span>
        ))}
        <button type="submit">{WINDOW_TEXTS.send}</button>
        {c.streaming && (
          <button type="button" onClick={() => void services.stop(c, w)}>
            {WINDOW_TEXTS.stop}
          </button>
        )}
      </form>
    </section>
  );
}

/** The model the window's next turn runs on; adding a model or provider opens the models settings. */
function WindowModelPicker() {
  const platform = usePlatform();
  const picker = usePickerState(platform.kv);
  const navigate = useNavigate();
  const location = useLocation();
  const openModels = () => {
    const params = new URLSearchParams(location.search);
    params.set(SETTINGS_PARAM, "models");
    void navigate(`${location.pathname}?${params}`);
  };
  return <ModelPicker {...picker} onAddModel={openModels} onAddProvider={openModels} />;
}
