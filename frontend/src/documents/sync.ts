import type { JSONContent } from "@tiptap/core";
import type { Plugin, Transaction } from "@tiptap/pm/state";
import { Step } from "@tiptap/pm/transform";
import type { EditorView } from "@tiptap/pm/view";
import { collab, confirmedDoc, getVersion, receiveTransaction, replaceTransaction, sendableSteps } from "./collab";
import { parseDocument } from "./schema";
import type { StoredSnapshot, StoredSteps, SyncSource } from "./sources";

export * from "./sources";

/** Most steps one submission carries; more go in several. */
export const MAX_STEPS_PER_SUBMISSION = 1000;
/**
 * An edit after a quiet spell is sent at once; those that follow within this long wait for its end and go
 * together, so a burst of typing is a submission and a confirmation this often rather than one of each per key.
 */
export const SEND_DELAY_MS = 400;
/** The snapshot follows the last successful sync by this long, so a burst of typing stores one. */
export const SNAPSHOT_DELAY_MS = 1000;
/** Before the stored snapshot replaces a document whose steps are gone. */
export const SWAP_DELAY_MS = 1500;
/** A document is reloaded from scratch at most this often. */
export const RELOAD_INTERVAL_MS = 30_000;

export const MISSING_DOCUMENT = "Syncing a document that doesn't exist server-side";
export const STILL_SENDABLE = "Synced but still have sendable steps";

/** A random 32-bit client id: every editor is its own client, even of a document open twice. */
export function randomClientId(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

function isStepsUnavailable(error: unknown): boolean {
  if (!error || typeof error !== "object") return false;
  const e = error as { code?: unknown; data?: unknown; message?: unknown };
  const data = e.data as { code?: unknown } | string | undefined;
  return e.code === "StepsUnavailable" || data === "StepsUnavailable" || (typeof data === "object" && data?.code === "StepsUnavailable");
}

/** When the last reload of a document happened; kept across the editors that reload makes. */
export interface ReloadRecord {
  last: number;
}

export interface DocumentSyncOptions {
  source: SyncSource;
  id: string;
  /** The version of the snapshot the editor starts from. */
  version: number;
  clientId?: number;
  /** The editor must become read-only: its content no longer fits the schema. */
  onHalt?(): void;
  /** The document must be read again from scratch. */
  onReload?(): void;
  onError?(error: unknown): void;
  reloads?: ReloadRecord;
  now?(): number;
}

/**
 * Keeps one open editor in step with the stored document: sends its steps
 * (a burst of them together, and at once on leaving), applies the others', stores a snapshot after a quiet second, and recovers
 * when the store no longer has the steps the editor needs.
 */
export class DocumentSync {
  readonly id: string;
  readonly clientId: number;
  /** The editor's collaboration plugin; the sync starts once the editor's view exists. */
  readonly plugin: Plugin;
  readonly #options: DocumentSyncOptions;
  readonly #reloads: ReloadRecord;
  #view: EditorView | null = null;
  #started = false;
  #halted = false;
  #closed = false;
  #running: Promise<void> | null = null;
  #queued: Promise<void> | null = null;
  #swapDue = false;
  #swapTimer: ReturnType<typeof setTimeout> | null = null;
  #snapshotTimer: ReturnType<typeof setTimeout> | null = null;
  // While it runs, edits wait for its end; `#unsent` says whether any did.
  #sendTimer: ReturnType<typeof setTimeout> | null = null;
  #unsent = false;
  #stopWatch: (() => void) | null = null;

  constructor(options: DocumentSyncOptions) {
    this.#options = options;
    this.id = options.id;
    this.clientId = options.clientId ?? randomClientId();
    this.#reloads = options.reloads ?? { last: -Infinity };
    this.plugin = collab({
      version: options.version,
      clientId: this.clientId,
      onView: (view) => {
        this.#view = view;
        if (view) this.#start();
      },
      onLocalSteps: () => this.#scheduleSend(),
    });
  }

  get halted(): boolean {
    return this.#halted;
  }

  /** Whether the editor holds steps the store has not confirmed. */
  get unconfirmed(): boolean {
    return !!this.#view && sendableSteps(this.#view.state) !== null;
  }

  #start(): void {
    if (this.#started || this.#closed) return;
    this.#started = true;
    window.addEventListener("beforeunload", this.#beforeUnload);
    window.addEventListener("pagehide", this.#flush);
    this.#stopWatch = this.#options.source.watch(this.id, (version) => {
      // Someone else's newer version makes a pending snapshot stale.
      if (version !== null && this.#view && version > getVersion(this.#view.state)) this.#cancelSnapshot();
      void this.sync();
    });
    void this.sync();
  }

  // Edits waiting for their submission go at once.
  #flush = () => {
    if (this.#unsent) void this.sync();
  };

  // Leaving with unsent edits sends them and asks first.
  #beforeUnload = (event: BeforeUnloadEvent) => {
    if (this.#halted || !this.unconfirmed) return;
    this.#flush();
    event.preventDefault();
    event.returnValue = "";
  };

  /**
   * Runs a sync; while one runs, the next waits for it, and any number of
   * requests meanwhile make one more run. Failures go to the error handler.
   */
  sync(): Promise<void> {
    // Whatever waited goes with this run.
    this.#unsent = false;
    if (this.#closed || this.#halted) return Promise.resolve();
    // Between the end of a run and the start of the queued one, the queued one stands for both.
    if (this.#queued) return this.#queued;
    if (!this.#running) return this.#run();
    this.#queued = this.#running.then(() => {
      this.#queued = null;
      return this.#run();
    });
    return this.#queued;
  }

  #run(): Promise<void> {
    const run: Promise<void> = this.#syncOnce()
      .catch((error) => this.#failed(error))
      .finally(() => {
        if (this.#running === run) this.#running = null;
      });
    this.#running = run;
    return run;
  }

  #gone(): boolean {
    return this.#closed || this.#halted || !this.#view;
  }

  async #syncOnce(): Promise<void> {
    const { source } = this.#options;
    if (this.#gone()) return;
    if (this.#swapDue) {
      this.#swapDue = false;
      if (!(await this.#swap()) || this.#gone()) return;
    }
    const latest = await source.latestVersion(this.id);
    if (this.#gone()) return;
    const version = getVersion(this.#view!.state);
    if (latest === null) {
      if (version > 1) throw new Error(MISSING_DOCUMENT);
      await source.submitSnapshot(this.id, version, JSON.stringify(confirmedDoc(this.#view!.state).toJSON()));
      if (this.#gone()) return;
    } else if (latest > version) {
      this.#cancelSnapshot();
      const answer = await source.getSteps(this.id, version);
      if (this.#gone()) return;
      // Fewer steps than versions means the store kept a later snapshot in place of some of them.
      if (!answer || answer.steps.length < latest - version) return this.#scheduleSwap();
      if (!this.#receive(answer)) return;
    }
    let confirmed = false;
    for (;;) {
      const sendable = sendableSteps(this.#view!.state);
      if (!sendable) break;
      const batch = sendable.steps.slice(0, MAX_STEPS_PER_SUBMISSION);
      const answer = await source.submitSteps(this.id, sendable.version, this.clientId, batch.map((step) => JSON.stringify(step.toJSON())));
      if (this.#gone()) return;
      if (answer?.status === "synced") {
        this.#dispatch(receiveTransaction(this.#view!.state, batch, batch.map(() => this.clientId)));
        // Steps the editor still holds as unsent after the store took them would be stored twice.
        if (getVersion(this.#view!.state) !== sendable.version + batch.length) throw new Error(STILL_SENDABLE);
        confirmed = true;
      } else if (answer?.status === "needs-rebase") {
        this.#cancelSnapshot();
        // Behind the store, yet told nothing to catch up with: only the stored snapshot can help.
        if (!Array.isArray(answer.steps) || answer.steps.length === 0) return this.#scheduleSwap();
        if (!this.#receive(answer)) return;
      } else {
        throw new Error(`unexpected answer to a step submission: ${JSON.stringify(answer)}`);
      }
    }
    if (confirmed) this.#scheduleSnapshot();
  }

  #dispatch(tr: Transaction): void {
    this.#view!.dispatch(tr);
  }

  // Applies stored steps, rebasing the local ones; false when they do not fit and the editor halted.
  #receive(answer: StoredSteps): boolean {
    let tr: Transaction;
    try {
      const steps = answer.steps.map((text) => Step.fromJSON(this.#view!.state.schema, JSON.parse(text)));
      tr = receiveTransaction(this.#view!.state, steps, answer.clientIds ?? []);
    } catch {
      this.halt();
      return false;
    }
    this.#dispatch(tr);
    return true;
  }

  /** Makes the editor read-only for good: nothing more is written from it. */
  halt(): void {
    if (this.#halted) return;
    console.warn(`[sync] content does not match the schema id=${this.id}`);
    this.#halted = true;
    this.#cancelSend();
    this.#cancelSnapshot();
    this.#cancelSwap();
    this.#view?.setProps({ editable: () => false });
    this.#options.onHalt?.();
  }

  #failed(error: unknown): void {
    if (isStepsUnavailable(error)) return this.#scheduleSwap();
    if (this.#options.onError) this.#options.onError(error);
    else console.warn(`[sync] sync failed id=${this.id}`, error);
  }

  #scheduleSend(): void {
    if (this.#gone()) return;
    if (this.#sendTimer) {
      this.#unsent = true;
      return;
    }
    void this.sync();
    this.#holdSends();
  }

  #holdSends(): void {
    this.#sendTimer = setTimeout(() => {
      this.#sendTimer = null;
      if (!this.#unsent || this.#gone()) return;
      void this.sync();
      this.#holdSends();
    }, SEND_DELAY_MS);
  }

  #cancelSend(): void {
    if (this.#sendTimer) clearTimeout(this.#sendTimer);
    this.#sendTimer = null;
    this.#unsent = false;
  }

  #scheduleSnapshot(): void {
    this.#cancelSnapshot();
    this.#snapshotTimer = setTimeout(() => {
      this.#snapshotTimer = null;
      if (this.#gone()) return;
      const state = this.#view!.state;
      const content = JSON.stringify(confirmedDoc(state).toJSON());
      this.#options.source.submitSnapshot(this.id, getVersion(state), content).catch((error) => this.#failed(error));
    }, SNAPSHOT_DELAY_MS);
  }

  #cancelSnapshot(): void {
    if (this.#snapshotTimer) clearTimeout(this.#snapshotTimer);
    this.#snapshotTimer = null;
  }

  #cancelSwap(): void {
    if (this.#swapTimer) clearTimeout(this.#swapTimer);
    this.#swapTimer = null;
  }

  #scheduleSwap(): void {
    if (this.#swapTimer || this.#gone()) return;
    this.#swapTimer = setTimeout(() => {
      this.#swapTimer = null;
      this.#swapDue = true;
      void this.sync();
    }, SWAP_DELAY_MS);
  }

  // Replaces the document with the stored snapshot in place; true when the sync can go on.
  async #swap(): Promise<boolean> {
    let snapshot: StoredSnapshot | null;
    try {
      snapshot = await this.#options.source.getSnapshot(this.id);
    } catch (error) {
      console.warn(`[sync] in-place swap failed id=${this.id}`, error);
      this.#reload();
      return false;
    }
    if (this.#gone()) return false;
    if (!snapshot || snapshot.content === null || snapshot.content === undefined) {
      this.#reload();
      return false;
    }
    const doc = parseDocument(snapshot.content, this.#view!.state.schema);
    if (!doc) {
      this.halt();
      return false;
    }
    try {
      this.#dispatch(replaceTransaction(this.#view!.state, doc, snapshot.version));
    } catch (error) {
      console.warn(`[sync] in-place swap failed id=${this.id}`, error);
      this.#reload();
      return false;
    }
    return true;
  }

  #reload(): void {
    const now = (this.#options.now ?? Date.now)();
    if (now - this.#reloads.last < RELOAD_INTERVAL_MS) return;
    this.#reloads.last = now;
    console.warn(`[sync] reinitializing after missing steps id=${this.id}`);
    this.#options.onReload?.();
  }

  /**
   * Closes the editor's sync: unconfirmed steps go once more, not waited
   * for, and nothing else is sent from now on.
   */
  close(): void {
    if (this.#closed) return;
    const sendable = this.#view && !this.#halted ? sendableSteps(this.#view.state) : null;
    this.#closed = true;
    if (sendable) {
      const steps = sendable.steps.slice(0, MAX_STEPS_PER_SUBMISSION).map((step) => JSON.stringify(step.toJSON()));
      this.#options.source
        .submitSteps(this.id, sendable.version, this.clientId, steps)
        .catch((error) => console.warn(`[sync] closing submission failed id=${this.id}`, error));
    }
    this.#cancelSend();
    this.#cancelSnapshot();
    this.#cancelSwap();
    this.#stopWatch?.();
    this.#stopWatch = null;
    window.removeEventListener("beforeunload", this.#beforeUnload);
    window.removeEventListener("pagehide", this.#flush);
  }
}

/** The stored snapshot of a document, with content null when there is none. */
export async function readSnapshot(source: SyncSource, id: string): Promise<StoredSnapshot> {
  const snapshot = await source.getSnapshot(id);
  if (!snapshot || snapshot.content === null || snapshot.content === undefined) return { version: 0, content: null };
  return { version: Number(snapshot.version ?? 0), content: snapshot.content };
}

/** Creates a missing document as version 1 with its first content; answers the snapshot it now has. */
export async function createDocument(source: SyncSource, id: string, content: JSONContent): Promise<StoredSnapshot> {
  const text = JSON.stringify(content);
  await source.submitSnapshot(id, 1, text);
  return { version: 1, content: text };
}

