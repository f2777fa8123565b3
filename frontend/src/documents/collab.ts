import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from "@tiptap/pm/state";
import { Step, Transform } from "@tiptap/pm/transform";
import type { EditorView } from "@tiptap/pm/view";

/**
 * Step-based collaboration: the editor knows the version it last confirmed
 * with the store and the local steps made since. Steps from the store are
 * applied with the local ones rebased over them.
 */

/** A local step not yet confirmed, with what undoes it and the transaction it came from. */
class Unconfirmed {
  constructor(
    readonly step: Step,
    readonly inverted: Step,
    readonly origin: Transaction,
  ) {}
}

export class CollabState {
  constructor(
    readonly version: number,
    readonly unconfirmed: readonly Unconfirmed[],
  ) {}
}

interface CollabConfig {
  version: number;
  clientId: number;
  /** The view the plugin runs in, and null when it goes. */
  onView?(view: EditorView | null): void;
  /** Called after the user's edits added unconfirmed steps. */
  onLocalSteps?(): void;
}

export const collabKey = new PluginKey<CollabState>("documentCollab");

function unconfirmedOf(tr: Transaction): Unconfirmed[] {
  const out: Unconfirmed[] = [];
  for (let i = 0; i < tr.steps.length; i++) out.push(new Unconfirmed(tr.steps[i], tr.steps[i].invert(tr.docs[i]), tr));
  return out;
}

// Undoes the local steps, applies the others' steps, then replays the local
// ones mapped over them; a local step that no longer applies is dropped.
function rebase(steps: readonly Unconfirmed[], over: readonly Step[], transform: Transform): Unconfirmed[] {
  for (let i = steps.length - 1; i >= 0; i--) transform.step(steps[i].inverted);
  for (const step of over) transform.step(step);
  const out: Unconfirmed[] = [];
  let mapFrom = steps.length;
  for (const original of steps) {
    const mapped = original.step.map(transform.mapping.slice(mapFrom));
    mapFrom--;
    if (mapped && !transform.maybeStep(mapped).failed) {
      // Marks the replayed step as the mirror of its inverse, so positions map through the pair exactly.
      (transform.mapping as unknown as { setMirror(n: number, m: number): void }).setMirror(mapFrom, transform.steps.length - 1);
      out.push(new Unconfirmed(mapped, mapped.invert(transform.docs[transform.docs.length - 1]), original.origin));
    }
  }
  return out;
}

/** The plugin that keeps the collaboration state of one editor. */
export function collab(config: CollabConfig): Plugin<CollabState> {
  return new Plugin<CollabState>({
    key: collabKey,
    state: {
      init: () => new CollabState(config.version, []),
      apply(tr, state) {
        const replaced = tr.getMeta(collabKey) as CollabState | undefined;
        if (replaced) return replaced;
        if (tr.docChanged) return new CollabState(state.version, [...state.unconfirmed, ...unconfirmedOf(tr)]);
        return state;
      },
    },
    view(view) {
      config.onView?.(view);
      return {
        update(view, previous) {
          const before = collabKey.getState(previous);
          const after = collabKey.getState(view.state);
          if (before && after && after !== before && after.version === before.version && after.unconfirmed.length > before.unconfirmed.length)
            config.onLocalSteps?.();
        },
        destroy: () => config.onView?.(null),
      };
    },
    // Read back by `clientIdOf`, so steps that came back from the store are known as ours.
    clientId: config.clientId,
  });
}

function stateOf(state: EditorState): CollabState {
  const collabState = collabKey.getState(state);
  if (!collabState) throw new Error("the editor has no collaboration state");
  return collabState;
}

export function clientIdOf(state: EditorState): number {
  const plugin = collabKey.get(state) as unknown as { spec: { clientId: number } } | undefined;
  if (!plugin) throw new Error("the editor has no collaboration state");
  return plugin.spec.clientId;
}

export function getVersion(state: EditorState): number {
  return stateOf(state).version;
}

/** The local steps not yet confirmed, or null when there are none. */
export function sendableSteps(state: EditorState): { version: number; steps: Step[]; clientId: number } | null {
  const { version, unconfirmed } = stateOf(state);
  if (unconfirmed.length === 0) return null;
  return { version, steps: unconfirmed.map((u) => u.step), clientId: clientIdOf(state) };
}

/** The document as the store holds it at the editor's version: without the unconfirmed steps. */
export function confirmedDoc(state: EditorState): PmNode {
  const { unconfirmed } = stateOf(state);
  let doc = state.doc;
  for (let i = unconfirmed.length - 1; i >= 0; i--) {
    const result = unconfirmed[i].inverted.apply(doc);
    if (!result.doc) throw new Error("an unconfirmed step could not be undone");
    doc = result.doc;
  }
  return doc;
}

/**
 * The transaction that applies steps from the store (in store order, each
 * with the client id that made it). A leading run of our own steps confirms
 * that many unconfirmed ones; the rest rebase the unconfirmed steps over them.
 * Throws when a step does not apply to the document.
 */
export function receiveTransaction(state: EditorState, steps: readonly Step[], clientIds: readonly unknown[]): Transaction {
  const current = stateOf(state);
  const version = current.version + steps.length;
  const ours = clientIdOf(state);
  let own = 0;
  while (own < clientIds.length && own < current.unconfirmed.length && sameClient(clientIds[own], ours)) own++;
  let unconfirmed = current.unconfirmed.slice(own);
  const others = steps.slice(own);
  const tr = state.tr;
  if (others.length === 0) return tr.setMeta(collabKey, new CollabState(version, unconfirmed));
  const rebased = unconfirmed.length;
  if (rebased > 0) unconfirmed = rebase(unconfirmed, others, tr);
  else for (const step of others) tr.step(step);
  // Where the cursor was before the others' edits, not after the inserted text.
  if (state.selection instanceof TextSelection) {
    const anchor = tr.doc.resolve(tr.mapping.map(state.selection.anchor, -1));
    const head = tr.doc.resolve(tr.mapping.map(state.selection.head, -1));
    tr.setSelection(TextSelection.between(anchor, head, -1));
  }
  return tr.setMeta("rebased", rebased).setMeta("addToHistory", false).setMeta(collabKey, new CollabState(version, unconfirmed));
}

/**
 * The transaction that replaces the whole document with a stored snapshot
 * at its version, dropping unconfirmed steps, the cursor kept where it was
 * when the new document is long enough.
 */
export function replaceTransaction(state: EditorState, doc: PmNode, version: number): Transaction {
  const tr = state.tr.replaceWith(0, state.doc.content.size, doc.content);
  const size = tr.doc.content.size;
  const clamp = (pos: number) => Math.max(0, Math.min(pos, size));
  tr.setSelection(TextSelection.between(tr.doc.resolve(clamp(state.selection.anchor)), tr.doc.resolve(clamp(state.selection.head))));
  return tr.setMeta("addToHistory", false).setMeta(collabKey, new CollabState(version, []));
}

// Client ids come back from the store as it kept them: a number, or its text.
function sameClient(stored: unknown, ours: number): boolean {
  return stored === ours || (typeof stored === "string" && stored === String(ours));
}
