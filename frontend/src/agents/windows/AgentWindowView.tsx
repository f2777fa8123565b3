import { createContext, useContext, useEffect, useId, useLayoutEffect, useRef, useState, useSyncExternalStore, type ComponentProps, type ReactNode, type RefObject } from "react";
import { useLocation, useNavigate } from "react-router";
import { ArrowUp, GripVertical, Paperclip, Plug, Square, X } from "lucide-react";
import { ModelPicker } from "../../ai/ModelPicker";
import { NO_PROVIDER } from "../../ai/resolver";
import { failureText, isConnectionFailure } from "../../failures";
import { TURN_FAILED } from "../harness/texts";
import { usePickerState } from "../../ai/usePicker";
import { usePlatform } from "../../platform";
import { SETTINGS_PARAM } from "../../settings/SettingsDialog";
import type { UIMessage } from "ai";
import { useWindowGrip } from "../../frame/FloatingWindow";
import { useCloudQuery } from "../../local/hooks";
import { Button, cn, IconButton, Menu, MenuCheckboxItem, MenuContent, MenuItem, MenuLabel, MenuTrigger, ScrollArea, Tooltip, Truncate } from "../../ui";
import { isPlainObject } from "../messages/text";
import { cardFor, type Card, type QuestionBoard } from "../publish/cards";
import { realClock, type Clock } from "../subagents/scheduler";
import { Avatar, useMood } from "./Avatar";
import { toolErrors, type MoodFacts } from "./avatar";
import { notRespondingText, runState, suggestedSkills, watchNotResponding } from "../chat/status";
import { isLocalId } from "../../local/ids";
import { TURN_FUNCTIONS } from "../publish/texts";
import { viewStatus, type CurrentTurn } from "../publish/read";
import { builtinSkill } from "../../skills/builtins";
import { followUpFor } from "../engine/followUp";
import type { ConversationCache } from "./cache";
import type { Conversation } from "./conversation";
import { questionNote } from "./lists";
import { SubagentsPanel, TodoList } from "./Lists";
import { followOpen, OpenCard, useOpenCall } from "./OpenCard";
import { QuestionCard, readQuestions, type Answer } from "./QuestionCard";
import { BrowserCard, Chip, MessageView } from "./MessageView";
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
  /** The connectors the user can choose for a conversation; without it the window offers none. */
  connectors?(): Promise<{ id: string; name: string }[]>;
  /** This page's turn holder: a cloud-recorded turn it holds runs here. */
  holder?(): string | undefined;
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
  connectors: "Connectors",
  suggestedSkills: "Suggested skills",
  noConnectors: "No connectors with tools yet. Add one in Settings, under Connectors.",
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
    <p
      role="status"
      aria-live="polite"
      data-window-status={status}
      className={cn("m-0 flex items-center gap-2 text-xs", status === "failed" ? "text-destructive" : status === "answer" ? "text-warning" : "text-muted-foreground")}
    >
      {status === "working" && (
        <span aria-hidden className="inline-flex gap-0.5" data-streaming>
          {["[animation-delay:0ms]", "[animation-delay:150ms]", "[animation-delay:300ms]"].map((delay) => (
            <span key={delay} className={`size-1.5 animate-pulse rounded-full bg-current ${delay}`} />
          ))}
        </span>
      )}
      {WINDOW_TEXTS[status]}
    </p>
  );
}

/** A `wait` call of the reply that has not answered yet: the agent rests until its subagents report. */
const inWait = (parts: readonly unknown[]) =>
  parts.some((p) => isPlainObject(p) && p.type === "tool-wait" && (p.state === "input-streaming" || p.state === "input-available"));

export function moodFacts(c: Pick<Conversation, "messages" | "streaming" | "status" | "stopped">, asking: boolean, ranHere: boolean): MoodFacts {
  const last = c.messages.at(-1);
  const reply = last?.role === "assistant" ? last.parts : [];
  const errors = toolErrors(reply);
  const ended = !ranHere || c.streaming ? undefined : c.stopped ? "stopped" : c.status === "error" ? "failed" : "completed";
  const state = runState({ running: c.streaming, asking, waiting: inWait(reply), ended });
  if (state === "working" || state === "waiting" || state === "resting" || state === "idle") return { phase: state, toolErrors: errors };
  return { phase: "idle", outcome: state, toolErrors: errors };
}

/**
 * The computer a cloud-recorded turn streams on when that is not this page: its name, "web" for a browser tab;
 * null when the turn is not streaming, runs in the cloud or is held here.
 */
function runsElsewhere(turn: CurrentTurn | null | undefined, holder: string | undefined): string | null {
  if (!turn || viewStatus(turn) !== "streaming") return null;
  const runner = isPlainObject(turn.runner) ? turn.runner : {};
  if (runner.kind === "cloud" || (holder !== undefined && runner.holder === holder)) return null;
  const device = turn.device;
  if (typeof device === "string" && device !== "") return device;
  if (isPlainObject(device) && typeof device.name === "string" && device.name !== "") return device.name;
  return runner.kind === "device" && typeof runner.device === "string" ? runner.device : "web";
}

/** The name of the computer a turn of this conversation streams on while it has not been seen for too long. */
function useNotResponding(services: WindowServices, agent: string | undefined, runsHere: boolean): string | null {
  const holder = services.holder?.();
  const cloudRecorded = agent !== undefined && !isLocalId(agent);
  const turn = useCloudQuery<CurrentTurn | null>(TURN_FUNCTIONS.byAgent, cloudRecorded && !runsHere ? { agent, ...(holder ? { holder } : {}) } : "skip");
  const elsewhere = runsHere ? null : runsElsewhere(turn, holder);
  const seenAt = turn?.seenAt;
  const [late, setLate] = useState<string | null>(null);
  // A new sighting checks at once, so the notice goes as soon as the computer answers again.
  useEffect(() => {
    if (elsewhere === null) return;
    const stop = watchNotResponding({ lastSeen: () => seenAt, device: elsewhere, clock: services.clock ?? realClock, onChange: setLate });
    return () => {
      stop();
      setLate(null);
    };
  }, [elsewhere, seenAt, services.clock]);
  return elsewhere === null ? null : late;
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
  // A stored conversation brings the connectors it was given, unless the user chose in this window already.
  const storedConnectors = (record as { connectors?: unknown } | null | undefined)?.connectors;
  useEffect(() => {
    const state = windowStore.getState();
    if (Array.isArray(storedConnectors) && state.connectors[w.key] === undefined)
      state.setConnectors(w.key, storedConnectors.filter((c): c is string => typeof c === "string"));
  }, [storedConnectors, w.key]);
  // The draft lives in the window store, so it survives the view going away when the page changes.
  const kept = useAgentWindows((s) => s.drafts[w.key]);
  const text = kept ?? w.prompt;
  const setText = (next: string) => windowStore.getState().setDraftText(w.key, next);
  const [files, setFiles] = useState<File[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const ranHere = useRef(false);
  const input = useRef<HTMLTextAreaElement>(null);
  // Opened or brought forward (mod+J, a link to it), the window takes the keyboard in its composer, the caret at
  // the end of a prefilled prompt for the user to finish; focus already inside it stays where it is.
  const section = useRef<HTMLElement>(null);
  useEffect(() => {
    const area = input.current;
    // Once per bringing forward: the view drawn again on another page leaves the keyboard where it is.
    if (!area || focusTaken.get(w.key) === w.focused) return;
    focusTaken.set(w.key, w.focused);
    if (section.current?.contains(document.activeElement)) return;
    area.focus();
    area.setSelectionRange(area.value.length, area.value.length);
  }, [w.focused]); // eslint-disable-line react-hooks/exhaustive-deps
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
  const notResponding = useNotResponding(services, agentId, c.publishing || (c.streaming && ranHere.current));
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
    c.stopped = false;
    const message = text;
    const attached = files;
    setText("");
    setFiles([]);
    try {
      await services.send(c, w, message, attached);
    } catch (error) {
      setText(message);
      setFiles(attached);
      setProblem(failureText(error, TURN_FAILED, "[agent]"));
    }
  };

  const queued = c.queue.items;
  const name = title || WINDOW_TEXTS.newAgent;
  const followUp = useFollowUp(c, ranHere.current, text === "");
  return (
    <section
      ref={section}
      role="region"
      aria-label={name}
      data-agent-window={w.key}
      // Focus that reaches the window through a portal (its menus) is not the user bringing it forward: answered
      // so, the composer would take the keyboard back from the open menu, whose focus trap takes it again, and so on.
      onFocus={(event) => event.currentTarget.contains(event.target) && windowStore.getState().focus(w.key)}
      className="flex h-full min-h-0 min-w-0 flex-col bg-popover text-popover-foreground"
    >
      <WindowHeader name={name} seed={w.seed} mood={mood} onClose={onClose} />
      <ScrollArea className="min-h-0 flex-1" viewportClassName="overscroll-contain">
        <div className="flex min-w-0 flex-col gap-3 px-4 py-4">
          {c.messages.length === 0 && !agentId && c.status !== "error" && <SuggestedSkills w={w} />}
          <ol aria-label="Messages" className="m-0 flex list-none flex-col gap-4 p-0">
            {c.messages.map((m, i) => (
              <MessageView key={m.id} message={m} agentName={title || undefined} streaming={c.streaming && i === c.messages.length - 1} />
            ))}
          </ol>
          <StatusLine status={statusOf(c, ask !== null || asked !== undefined, ranHere.current)} />
          {notResponding && <Alert>{notRespondingText(notResponding)}</Alert>}
          {c.notice && <Alert>{c.notice}</Alert>}
          {c.status === "error" && c.chat.error && <TurnFailure error={c.chat.error} />}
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
            <div data-question-card={asked.id} className="flex flex-col gap-1.5">
              {note && <p className="m-0 text-xs text-muted-foreground">{note}</p>}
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
          <StickToBottom version={c.version()} />
        </div>
      </ScrollArea>
      <div className="flex shrink-0 flex-col gap-2 border-t border-border bg-popover px-4 pt-2 pb-4">
        {queued.length > 0 && (
          <ul aria-label={WINDOW_TEXTS.queued} className="m-0 flex list-none flex-col gap-1 p-0">
            {queued.map((q) => (
              <li key={q.id} className="flex min-w-0 items-center gap-2 rounded-md bg-muted py-0.5 pr-0.5 pl-2 text-sm">
                <span className="shrink-0 text-xs font-medium text-muted-foreground">{WINDOW_TEXTS.queued}</span>
                <Truncate text={q.message.parts.map((p) => (p.type === "text" ? String(p.text) : "")).join(" ")} className="flex-1" />
                <IconButton size="sm" variant="subtle" label={WINDOW_TEXTS.remove} icon={<X />} onClick={() => c.queue.dequeue(q.id)} />
              </li>
            ))}
          </ul>
        )}
        {problem && <Alert>{problem}</Alert>}
        {followUp && (
          <Button variant="ghost" size="sm" className="self-start" data-follow-up onClick={() => setText(followUp)}>
            <Truncate text={followUp} />
          </Button>
        )}
        <Composer
          text={text}
          setText={setText}
          files={files}
          setFiles={setFiles}
          input={input}
          streaming={c.streaming}
          windowKey={w.key}
          connectors={services.connectors}
          onSend={() => void send()}
          onStop={() => {
            c.stopped = true;
            void services.stop(c, w);
          }}
        />
      </div>
    </section>
  );
}

/** Each window's focus number its composer last took the keyboard for. */
const focusTaken = new Map<string, number>();

/** Why the turn stopped, in our words; one that reached no model offers the way to connect one. */
function TurnFailure({ error }: { error: Error }) {
  const openModels = useOpenModels();
  const text = failureText(error, TURN_FAILED, "[agent]");
  const unreached = error.message === NO_PROVIDER || isConnectionFailure(error);
  if (!unreached) return <Alert>{text}</Alert>;
  return (
    <Alert>
      <span className="flex flex-wrap items-center gap-2">
        <span className="min-w-0 flex-1">{error.message === NO_PROVIDER ? NO_MODEL : NO_MODEL_REACHED}</span>
        <Button size="sm" onClick={openModels}>
          Open Models
        </Button>
      </span>
    </Alert>
  );
}

const NO_MODEL = "No model is connected. Connect one in Models to run this turn.";
const NO_MODEL_REACHED = "The model could not be reached. Connect a model in Models or check the connection.";

function useOpenModels(): () => void {
  const navigate = useNavigate();
  const location = useLocation();
  return () => {
    const params = new URLSearchParams(location.search);
    params.set(SETTINGS_PARAM, "models");
    void navigate(`${location.pathname}?${params}`);
  };
}

function Alert({ children }: { children: ReactNode }) {
  return (
    <p role="alert" className="m-0 rounded-md border border-destructive/30 bg-destructive/10 px-3 py-2 text-sm break-words text-destructive">
      {children}
    </p>
  );
}

/** The window's bar: who it is, and the window's own actions; inside a floating window it also moves it. */
function WindowHeader({ name, seed, mood, onClose }: { name: string; seed: string; mood: string; onClose?(): void }) {
  const grip = useWindowGrip();
  return (
    <header
      className={cn("flex h-11 shrink-0 items-center gap-2 border-b border-border bg-surface-raised pr-1.5 pl-2", grip && "cursor-grab active:cursor-grabbing")}
      onPointerDown={grip?.onPointerDown}
      onPointerMove={grip?.onPointerMove}
      onPointerUp={grip?.onPointerUp}
      onPointerCancel={grip?.onPointerCancel}
    >
      {grip ? (
        <Tooltip content="Drag to move; arrow keys move, Shift with arrows resizes">
          <button
            type="button"
            data-window-grip
            aria-roledescription="drag handle"
            aria-label={grip.label}
            onKeyDown={grip.onKeyDown}
            className="-mr-1 inline-flex h-7 w-4 shrink-0 cursor-grab items-center justify-center rounded-sm text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <GripVertical aria-hidden className="size-3.5" />
          </button>
        </Tooltip>
      ) : (
        <span className="w-1" />
      )}
      <Avatar seed={seed} mood={mood} size={24} />
      <h2 className="m-0 min-w-0 flex-1 text-sm font-semibold">
        <Truncate text={name} />
      </h2>
      {onClose && <IconButton size="sm" variant="subtle" label={WINDOW_TEXTS.close} icon={<X />} onClick={onClose} />}
    </header>
  );
}

// The box grows with what is typed up to this height, then scrolls.
const COMPOSER_MAX_HEIGHT = 200;

/** The message box docked at the window's foot: files to send, the text, the model, and the actions. */
function Composer({
  text,
  setText,
  files,
  setFiles,
  input,
  streaming,
  windowKey,
  connectors,
  onSend,
  onStop,
}: {
  text: string;
  setText(next: string): void;
  files: File[];
  setFiles(next: File[]): void;
  input: RefObject<HTMLTextAreaElement | null>;
  streaming: boolean;
  windowKey: string;
  connectors?: WindowServices["connectors"];
  onSend(): void;
  onStop(): void;
}) {
  const form = useId();
  const fileInput = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const area = input.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(area.scrollHeight, COMPOSER_MAX_HEIGHT)}px`;
  }, [text, input]);
  return (
    <div data-composer className="flex min-w-0 flex-col rounded-lg border border-input bg-background shadow-sm transition-colors focus-within:border-ring focus-within:ring-2 focus-within:ring-ring/30">
      {files.length > 0 && (
        <div className="flex flex-wrap gap-1 px-2 pt-2">
          {files.map((f, i) => (
            <Chip key={`${i}:${f.name}`} name={f.name} onRemove={() => setFiles(files.filter((_, at) => at !== i))} />
          ))}
        </div>
      )}
      <form
        id={form}
        onSubmit={(e) => {
          e.preventDefault();
          onSend();
        }}
      >
        <textarea
          ref={input}
          dir="auto"
          rows={2}
          aria-label={WINDOW_TEXTS.placeholder}
          placeholder={WINDOW_TEXTS.placeholder}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              onSend();
            }
          }}
          className="block w-full resize-none overflow-y-auto border-0 bg-transparent px-3 pt-2.5 pb-1 text-base text-foreground placeholder:text-muted-foreground focus-visible:outline-none"
        />
        <input ref={fileInput} type="file" multiple hidden aria-label={WINDOW_TEXTS.attach} onChange={(e) => setFiles([...files, ...Array.from(e.target.files ?? [])])} />
      </form>
      {/* The picker stays outside the form: Enter in its search must not send the message. */}
      <div className="flex min-w-0 items-center gap-1 px-1.5 pb-1.5">
        <IconButton size="sm" variant="subtle" label={WINDOW_TEXTS.attach} icon={<Paperclip />} onClick={() => fileInput.current?.click()} />
        {connectors && <ConnectorPicker windowKey={windowKey} list={connectors} />}
        <div className="min-w-0 flex-1">
          <WindowModelPicker />
        </div>
        {streaming && <ActionButton label={WINDOW_TEXTS.stop} icon={<Square className="fill-current !size-3" />} variant="secondary" onClick={onStop} />}
        <ActionButton label={WINDOW_TEXTS.send} icon={<ArrowUp />} variant="primary" type="submit" form={form} />
      </div>
    </div>
  );
}

/** What the database holds, as the skills an empty conversation in it offers first. */
function SuggestedSkills({ w }: { w: AgentWindow }) {
  // A window's scope is its database unless it is the start page or an agent's own page.
  const database = w.scope !== "start" && !w.scope.startsWith("agent:") ? w.scope : null;
  const listed = useCloudQuery<{ _id: string; metadata?: { counts?: Record<string, number> } }[] | null>("databases:getMany", database ? {} : "skip");
  const counts = (Array.isArray(listed) ? listed : []).find((d) => d._id === database)?.metadata?.counts ?? {};
  const offered = suggestedSkills({ patents: (counts.patent ?? 0) > 0, products: (counts.product ?? 0) > 0 }).map(builtinSkill).filter((s) => s !== undefined);
  if (offered.length === 0) return null;
  const toggle = (id: string) => windowStore.getState().setSkills(w.key, w.skills.includes(id) ? w.skills.filter((s) => s !== id) : [...w.skills, id]);
  return (
    <div role="group" aria-label={WINDOW_TEXTS.suggestedSkills} className="flex flex-wrap items-center gap-1.5">
      <span className="text-xs text-muted-foreground">{WINDOW_TEXTS.suggestedSkills}</span>
      {offered.map((skill) => (
        <Button key={skill.id} size="sm" variant={w.skills.includes(skill.id) ? "primary" : "secondary"} aria-pressed={w.skills.includes(skill.id)} title={skill.description} onClick={() => toggle(skill.id)}>
          {skill.label}
        </Button>
      ))}
    </div>
  );
}

/** What the user might type next, asked once a reply here ended and while the message box is empty. */
function useFollowUp(c: Conversation, ranHere: boolean, empty: boolean): string {
  const last = c.messages.at(-1);
  const ended = ranHere && !c.streaming && c.status === "ready" && last?.role === "assistant" ? last.id : null;
  const [suggestion, setSuggestion] = useState<{ after: string; text: string } | null>(null);
  useEffect(() => {
    if (ended === null) return;
    const stop = new AbortController();
    const transcript = c.messages.map((m) => ({ role: m.role, text: m.parts.map((p) => (p.type === "text" ? p.text : "")).join("") }));
    void followUpFor(transcript, stop.signal).then((text) => !stop.signal.aborted && setSuggestion({ after: ended, text }));
    return () => stop.abort();
  }, [ended]); // eslint-disable-line react-hooks/exhaustive-deps
  return empty && ended !== null && suggestion?.after === ended ? suggestion.text : "";
}

/** The connectors chosen for the conversation: their tools reach its turns and its coding-agent sessions. */
function ConnectorPicker({ windowKey, list }: { windowKey: string; list: NonNullable<WindowServices["connectors"]> }) {
  const chosen = useAgentWindows((s) => s.connectors[windowKey]) ?? [];
  const [offered, setOffered] = useState<{ id: string; name: string }[] | null>(null);
  const load = (open: boolean) => {
    if (!open) return;
    list().then(setOffered, (error) => {
      console.warn("[connectors] the list for the conversation failed", error);
      setOffered([]);
    });
  };
  const toggle = (id: string, on: boolean) => windowStore.getState().setConnectors(windowKey, on ? [...chosen, id] : chosen.filter((c) => c !== id));
  return (
    <Menu onOpenChange={load}>
      <MenuTrigger asChild>
        <IconButton size="sm" variant={chosen.length > 0 ? "secondary" : "subtle"} label={WINDOW_TEXTS.connectors} icon={<Plug />} noTooltip data-connectors={chosen.length} />
      </MenuTrigger>
      <MenuContent align="start">
        <MenuLabel>{WINDOW_TEXTS.connectors}</MenuLabel>
        {offered !== null && offered.length === 0 && <MenuItem disabled>{WINDOW_TEXTS.noConnectors}</MenuItem>}
        {offered?.map((c) => (
          <MenuCheckboxItem key={c.id} checked={chosen.includes(c.id)} onCheckedChange={(on) => toggle(c.id, on === true)} onSelect={(e) => e.preventDefault()}>
            {c.name}
          </MenuCheckboxItem>
        ))}
      </MenuContent>
    </Menu>
  );
}

/**
 * Send and stop: round icon buttons whose name is also their (visually hidden) text, so they are found by
 * what they say as well as by their label.
 */
function ActionButton({ label, icon, ...props }: { label: string; icon: ReactNode } & Omit<ComponentProps<typeof Button>, "children" | "size">) {
  return (
    <Tooltip content={label} side="top">
      <Button size="icon-sm" className="rounded-full" {...props}>
        {icon}
        <span className="sr-only">{label}</span>
      </Button>
    </Tooltip>
  );
}

/** Keeps the newest message in sight while the reader is at the end; someone scrolled back stays where they are. */
function StickToBottom({ version }: { version: unknown }) {
  const end = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  useEffect(() => {
    const viewport = end.current?.closest<HTMLElement>("[data-radix-scroll-area-viewport]");
    if (!viewport) return;
    const onScroll = () => {
      pinned.current = viewport.scrollHeight - viewport.scrollTop - viewport.clientHeight < 48;
    };
    viewport.addEventListener("scroll", onScroll, { passive: true });
    return () => viewport.removeEventListener("scroll", onScroll);
  }, []);
  useLayoutEffect(() => {
    const viewport = end.current?.closest<HTMLElement>("[data-radix-scroll-area-viewport]");
    if (viewport && pinned.current) viewport.scrollTop = viewport.scrollHeight;
  }, [version]);
  return <div ref={end} aria-hidden />;
}

/** The model the window's next turn runs on; adding a model or provider opens the models settings. */
function WindowModelPicker() {
  const platform = usePlatform();
  const picker = usePickerState(platform.kv);
  const openModels = useOpenModels();
  return <ModelPicker {...picker} onAddModel={openModels} onAddProvider={openModels} />;
}
