import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";

/** "start", "agent:<agent id>" for an agent's own page, or a database id. */
export type WindowScope = string;

export const agentScope = (agent: string): WindowScope => `agent:${agent}`;

export interface Placement {
  side: "left" | "right";
  column: number;
  row: number;
}

/** A conversation opened to the user: one per window, floating beside the page of its scope. */
export interface AgentWindow {
  /** Stays while the window lives. */
  frame: string;
  /** Names the conversation shown; a window that gets another conversation gets another key. */
  key: string;
  agentId?: string;
  scope: WindowScope;
  page: boolean;
  /** The focus sequence number when last focused. */
  focused: number;
  placement?: Placement;
  draft: boolean;
  skills: string[];
  prompt: string;
  /** The id a new conversation will be created with; it also seeds the avatar. */
  seed: string;
  selectionId?: string;
  /** The last `open` call the user followed. */
  opened?: string;
}

export interface OpenOptions {
  agentId?: string;
  page?: boolean;
  seed?: string;
  prompt?: string;
  skills?: string[];
  placement?: Placement;
}

/** A window moved into another scope, with the address the page should go to. */
export interface PendingScope {
  key: string;
  scope: WindowScope;
  navigation?: string;
}

export interface WindowState {
  windows: AgentWindow[];
  sequence: number;
  spawnSeed: string;
  moods: Record<string, string>;
  titles: Record<string, string>;
  browserPages: Record<string, string>;
  /** What the user is writing in each window, kept while the window is not shown. */
  drafts: Record<string, string>;
  /** The connectors chosen for each window's conversation (ids or slugs). */
  connectors: Record<string, string[]>;
  pendingScope: PendingScope | null;

  open(scope: WindowScope, options?: OpenOptions): string;
  show(scope: WindowScope, options: { agentId: string; seed?: string }): boolean;
  replace(key: string, options: { agentId?: string; seed?: string }): string | null;
  close(key: string): void;
  focus(key: string): void;
  place(key: string, placement: Placement): void;
  setPage(key: string, page: boolean): void;
  setDraft(key: string, draft: boolean): void;
  /** Keeps the text being written; a window with text is a draft. */
  setDraftText(key: string, text: string): void;
  setTitle(key: string, title: string): void;
  setBrowserPage(key: string, page: string | null): void;
  setMood(key: string, mood: string): void;
  setConnectors(key: string, connectors: string[]): void;
  /** The skills a conversation not started yet will be given. */
  setSkills(key: string, skills: string[]): void;
  setSelectionId(key: string, id: string | undefined): void;
  setOpened(key: string, opened: string): void;
  adoptAgent(key: string, agentId: string): void;
  rehome(key: string, scope: WindowScope, navigation?: string): void;
  clearPendingScope(): void;
  /** Tells `listener` each window key whose conversation is let go (the cache drops it and its "<key>:…" entries). */
  onRelease(listener: (key: string) => void): () => void;
}

export interface WindowStoreOptions {
  uuid?: () => string;
}

const sameSkills = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((s, i) => s === b[i]);
const isBlank = (w: AgentWindow) => !w.agentId && !w.draft && !w.page;

function without<T>(record: Record<string, T>, key: string): Record<string, T> {
  if (!(key in record)) return record;
  const { [key]: _, ...rest } = record;
  return rest;
}

export function createWindowStore(options: WindowStoreOptions = {}): StoreApi<WindowState> {
  const uuid = options.uuid ?? (() => crypto.randomUUID());
  const releaseListeners = new Set<(key: string) => void>();

  return createStore<WindowState>()((set, get) => {
    const update = (key: string, change: (w: AgentWindow) => Partial<AgentWindow>) =>
      set((s) => ({ windows: s.windows.map((w) => (w.key === key ? { ...w, ...change(w) } : w)) }));

    /** Forgets what was kept per key and tells the cache to let the conversation go. */
    const release = (key: string) => {
      set((s) => ({ moods: without(s.moods, key), titles: without(s.titles, key), browserPages: without(s.browserPages, key), drafts: without(s.drafts, key), connectors: without(s.connectors, key) }));
      for (const l of releaseListeners) l(key);
    };

    const focus = (key: string) => {
      const sequence = get().sequence + 1;
      set({ sequence });
      update(key, () => ({ focused: sequence }));
    };

    const adjust = (w: AgentWindow, o: OpenOptions) => {
      if (o.placement) get().place(w.key, o.placement);
      if (o.page !== undefined) get().setPage(w.key, o.page);
      focus(w.key);
      return w.key;
    };

    const added = (scope: WindowScope, o: OpenOptions): string => {
      const key = uuid();
      let seed = o.seed ?? o.agentId;
      if (seed === undefined) {
        seed = get().spawnSeed;
        set({ spawnSeed: uuid() });
      }
      const window: AgentWindow = {
        frame: uuid(),
        key,
        agentId: o.agentId,
        scope,
        page: o.page ?? false,
        focused: 0,
        placement: o.placement,
        draft: false,
        skills: o.skills ?? [],
        prompt: o.prompt ?? "",
        seed,
      };
      set((s) => ({ windows: [...s.windows, window] }));
      focus(key);
      return key;
    };

    return {
      windows: [],
      sequence: 0,
      spawnSeed: uuid(),
      moods: {},
      connectors: {},
      titles: {},
      browserPages: {},
      drafts: {},
      pendingScope: null,

      open(scope, o = {}) {
        const { windows } = get();
        const here = windows.filter((w) => w.scope === scope);
        if (o.agentId) {
          const same = here.find((w) => w.agentId === o.agentId);
          if (same) return adjust(same, o);
          // Following an agent from its own page keeps the window, and so its running conversation.
          const own = windows.find((w) => w.scope === agentScope(o.agentId!) && w.agentId === o.agentId);
          if (own && scope !== own.scope) {
            update(own.key, () => ({ scope }));
            return adjust({ ...own, scope }, o);
          }
        } else if (!o.page && o.seed === undefined) {
          const twin = here.find((w) => isBlank(w) && w.prompt === (o.prompt ?? "") && sameSkills(w.skills, o.skills ?? []));
          if (twin) return adjust(twin, o);
        }
        return added(scope, o);
      },

      show(scope, { agentId, seed }) {
        const here = get().windows.filter((w) => w.scope === scope);
        const same = here.find((w) => w.agentId === agentId);
        if (same) {
          focus(same.key);
          return true;
        }
        const latest = here.reduce<AgentWindow | undefined>((a, w) => (a && a.focused >= w.focused ? a : w), undefined);
        if (latest?.page) return false;
        if (!latest || latest.draft) {
          added(scope, { agentId, seed });
          return true;
        }
        const key = get().replace(latest.key, { agentId, seed });
        if (key) focus(key);
        return key !== null;
      },

      replace(key, { agentId, seed }) {
        const w = get().windows.find((x) => x.key === key);
        if (!w) return null;
        const next = uuid();
        update(key, () => ({ key: next, agentId, seed: seed ?? agentId ?? w.seed, prompt: "", skills: [], draft: false, selectionId: undefined, opened: undefined }));
        release(key);
        return next;
      },

      close(key) {
        if (!get().windows.some((w) => w.key === key)) return;
        set((s) => ({ windows: s.windows.filter((w) => w.key !== key) }));
        release(key);
      },

      focus,
      place: (key, placement) => update(key, () => ({ placement })),
      setPage: (key, page) => update(key, () => ({ page })),
      setDraft: (key, draft) => update(key, () => ({ draft })),
      setDraftText: (key, text) => {
        set((s) => ({ drafts: text === "" ? without(s.drafts, key) : { ...s.drafts, [key]: text } }));
        update(key, () => ({ draft: text.trim() !== "" }));
      },
      setTitle: (key, title) => set((s) => ({ titles: { ...s.titles, [key]: title } })),
      setBrowserPage: (key, page) => set((s) => ({ browserPages: page === null ? without(s.browserPages, key) : { ...s.browserPages, [key]: page } })),
      setSkills: (key, skills) => update(key, () => ({ skills: [...new Set(skills)] })),
      setConnectors: (key, connectors) => set((s) => ({ connectors: { ...s.connectors, [key]: [...new Set(connectors)] } })),
      setMood: (key, mood) => set((s) => (s.moods[key] === mood ? s : { moods: { ...s.moods, [key]: mood } })),
      setSelectionId: (key, selectionId) => update(key, () => ({ selectionId })),
      setOpened: (key, opened) => update(key, () => ({ opened })),
      adoptAgent: (key, agentId) => update(key, () => ({ agentId, prompt: "", skills: [] })),

      rehome(key, scope, navigation) {
        const w = get().windows.find((x) => x.key === key);
        if (!w) return;
        const taken = w.agentId !== undefined && get().windows.some((x) => x.scope === scope && x.key !== key && x.agentId === w.agentId);
        set((s) => ({
          windows: taken ? s.windows.filter((x) => x.key !== key) : s.windows.map((x) => (x.key === key ? { ...x, scope } : x)),
          pendingScope: { key, scope, navigation },
        }));
        if (taken) release(key);
      },

      clearPendingScope: () => set({ pendingScope: null }),

      onRelease(listener) {
        releaseListeners.add(listener);
        return () => void releaseListeners.delete(listener);
      },
    };
  });
}

/** The page's one window store. */
export const windowStore = createWindowStore();

export function useAgentWindows<T>(selector: (s: WindowState) => T): T {
  return useStore(windowStore, selector);
}

/** The windows of one scope, most recently focused last. */
export const windowsIn = (s: Pick<WindowState, "windows">, scope: WindowScope) =>
  s.windows.filter((w) => w.scope === scope).sort((a, b) => a.focused - b.focused);

/** A deleted database's windows close, their conversations let go: a database imported again starts afresh. */
export function closeWindowsOf(database: string, store: StoreApi<WindowState> = windowStore): void {
  for (const w of store.getState().windows.filter((x) => x.scope === database)) store.getState().close(w.key);
}
