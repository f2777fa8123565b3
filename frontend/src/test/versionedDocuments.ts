import type { Node as PmNode, Schema } from "@tiptap/pm/model";
import { Step } from "@tiptap/pm/transform";

type Row = Record<string, unknown>;

interface Delta {
  version: number;
  clientId: unknown;
  steps: string[];
}

interface StoredDocument {
  snapshots: { version: number; content: string }[];
  deltas: Delta[];
}

/** What a name this store does not answer gives, so the caller can fall back to its own answers. */
export const NOT_A_DOCUMENT_CALL = Symbol("not a document call");

const DOCUMENT_FAMILIES = ["notes", "mappings", "products"] as const;

function storeRefusal(message: string): never {
  throw { kind: "io", message };
}

/**
 * Versioned documents held in memory as the store holds them: snapshots
 * plus runs of steps, with submissions against an old version told to
 * rebase over the steps they missed. Answers the local store's names and
 * the cloud's sync functions in their shapes.
 */
export class VersionedDocuments {
  #docs = new Map<string, StoredDocument>();
  /** Every step submission, in order, as the store received it. */
  readonly submissions: { id: string; version: number; clientId: unknown; steps: string[] }[] = [];
  readonly snapshotsSubmitted: { id: string; version: number; content: string }[] = [];

  #doc(id: string): StoredDocument {
    let doc = this.#docs.get(id);
    if (!doc) {
      doc = { snapshots: [], deltas: [] };
      this.#docs.set(id, doc);
    }
    return doc;
  }

  /** Whether anything is stored for the document. */
  has(id: string): boolean {
    const doc = this.#docs.get(id);
    return !!doc && (doc.snapshots.length > 0 || doc.deltas.length > 0);
  }

  /** Stores a snapshot as if written earlier. */
  put(id: string, version: number, content: unknown): this {
    this.#writeSnapshot(id, version, typeof content === "string" ? content : JSON.stringify(content));
    return this;
  }

  /** The newest version: of the latest snapshot or of the last steps; 0 when nothing is stored. */
  latest(id: string): number {
    const doc = this.#docs.get(id);
    if (!doc) return 0;
    const snapshot = Math.max(0, ...doc.snapshots.map((s) => s.version));
    const head = Math.max(0, ...doc.deltas.map((d) => d.version + d.steps.length));
    return Math.max(snapshot, head);
  }

  snapshot(id: string): { content: string | null; version?: number } {
    const newest = [...(this.#docs.get(id)?.snapshots ?? [])].sort((a, b) => b.version - a.version)[0];
    return newest ? { content: newest.content, version: newest.version } : { content: null };
  }

  /** The kept steps after `since`, each with its client id. */
  stepsSince(id: string, since: number): { steps: string[]; clientIds: unknown[] } {
    const steps: string[] = [];
    const clientIds: unknown[] = [];
    for (const delta of [...(this.#docs.get(id)?.deltas ?? [])].sort((a, b) => a.version - b.version))
      delta.steps.forEach((step, i) => {
        if (delta.version + i >= since) {
          steps.push(step);
          clientIds.push(delta.clientId);
        }
      });
    return { steps, clientIds };
  }

  /** Whether the steps after `since` are all still kept (a later snapshot drops older ones). */
  hasStepsSince(id: string, since: number): boolean {
    const deltas = this.#docs.get(id)?.deltas ?? [];
    let reached = since;
    for (const delta of [...deltas].sort((a, b) => a.version - b.version))
      if (delta.version <= reached) reached = Math.max(reached, delta.version + delta.steps.length);
    return reached >= this.latest(id);
  }

  submitSteps(args: Row): Row {
    const id = String(args.id);
    const version = typeof args.version === "number" ? args.version : 0;
    const latest = this.latest(id);
    if (version !== latest) return { status: "needs-rebase", ...this.stepsSince(id, version) };
    const steps = args.steps ?? [];
    if (!Array.isArray(steps) || steps.some((s) => typeof s !== "string")) storeRefusal("steps must be an array of strings");
    this.submissions.push({ id, version, clientId: args.clientId, steps: steps as string[] });
    this.#doc(id).deltas.push({ version: latest, clientId: args.clientId ?? null, steps: steps as string[] });
    return { status: "synced" };
  }

  submitSnapshot(args: Row): null {
    const id = String(args.id);
    if (args.content === undefined || args.content === null) return null;
    // Callers outside the sync may hand the document itself rather than its text.
    const content = typeof args.content === "string" ? args.content : JSON.stringify(args.content);
    const version = typeof args.version === "number" ? args.version : 1;
    this.snapshotsSubmitted.push({ id, version, content });
    this.#writeSnapshot(id, version, content);
    return null;
  }

  // As the store does: a snapshot replaces one of its version, and older steps go.
  #writeSnapshot(id: string, version: number, content: string): void {
    const doc = this.#doc(id);
    doc.snapshots = [...doc.snapshots.filter((s) => s.version !== version), { version, content }];
    doc.deltas = doc.deltas.filter((d) => d.version >= version);
  }

  /** The stored document: the newest snapshot with the kept steps after it replayed. */
  document(id: string, schema: Schema): PmNode {
    const { content, version } = this.snapshot(id);
    let doc = schema.nodeFromJSON(JSON.parse(content ?? '{"type":"doc","content":[{"type":"paragraph"}]}'));
    for (const text of this.stepsSince(id, version ?? 0).steps) {
      const result = Step.fromJSON(schema, JSON.parse(text)).apply(doc);
      if (!result.doc) throw new Error(`a stored step does not apply: ${result.failed}`);
      doc = result.doc;
    }
    return doc;
  }

  /** The local store's answer to a document query, or NOT_A_DOCUMENT_CALL. */
  localQuery(name: string, params: Row): unknown {
    const id = params?.id;
    const needId = () => (typeof id === "string" ? id : storeRefusal("missing string arg: id"));
    switch (name) {
      case "note_snapshot":
        return this.snapshot(needId());
      case "note_latest_version": {
        const latest = this.latest(needId());
        return latest === 0 ? null : latest;
      }
      case "note_steps": {
        const since = typeof params.version === "number" ? params.version : 0;
        const { steps, clientIds } = this.stepsSince(needId(), since);
        return steps.length === 0 ? null : { steps, clientIds, version: since + steps.length };
      }
      default:
        return NOT_A_DOCUMENT_CALL;
    }
  }

  /** The local store's answer to a document mutation, or NOT_A_DOCUMENT_CALL. */
  localMutate(fnName: string, args: Row): unknown {
    if (fnName === "notes:submitSteps") return this.submitSteps(args);
    if (fnName === "notes:submitSnapshot" || fnName === "mappings:submitSnapshot" || fnName === "products:submitSnapshot") return this.submitSnapshot(args);
    return NOT_A_DOCUMENT_CALL;
  }

  /**
   * The cloud's sync functions of every document family, over these
   * documents; `changed(name)` is told of a new latest version. Steps the
   * cloud no longer keeps read as null.
   */
  cloudHandlers(changed: (name: string) => void): Record<string, (args: Row) => unknown> {
    const handlers: Record<string, (args: Row) => unknown> = {};
    for (const family of DOCUMENT_FAMILIES) {
      const tell = () => changed(`${family}:latestVersion`);
      handlers[`${family}:getSnapshot`] = ({ id }) => {
        const snapshot = this.snapshot(String(id));
        return snapshot.content === null ? null : snapshot;
      };
      handlers[`${family}:latestVersion`] = ({ id }) => this.latest(String(id)) || null;
      handlers[`${family}:getSteps`] = ({ id, version }) => {
        const since = Number(version ?? 0);
        return this.hasStepsSince(String(id), since) ? this.stepsSince(String(id), since) : null;
      };
      handlers[`${family}:submitSteps`] = (args) => {
        const answer = this.submitSteps(args);
        if (answer.status === "synced") tell();
        return answer;
      };
      handlers[`${family}:submitSnapshot`] = (args) => {
        const answer = this.submitSnapshot(args);
        tell();
        return answer;
      };
    }
    return handlers;
  }
}
