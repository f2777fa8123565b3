import type { Node as PmNode } from "@tiptap/pm/model";
import { Plugin, TextSelection, type EditorState, type PluginKey, type Transaction } from "@tiptap/pm/state";
import type { Step } from "@tiptap/pm/transform";
import type { EditorView } from "@tiptap/pm/view";
import { collab as stepCollab, getVersion as collabVersion, receiveTransaction as receiveSteps, sendableSteps as collabSteps } from "prosemirror-collab";

/**
 * Step-based collaboration through ProseMirror's collab module: the editor
 * knows the version it last confirmed with the store and the local steps made
 * since; steps from the store are applied with the local ones rebased over
 * them. What the module leaves out is here: the document at the confirmed
 * version, a fresh state at a stored snapshot's version, and telling the
 * sync when the view comes and goes and when the user's edits added steps.
 */

interface CollabConfig {
  version: number;
  clientId: number;
  /** The view the plugin runs in, and null when it goes. */
  onView?(view: EditorView | null): void;
  /** Called after the user's edits added unconfirmed steps. */
  onLocalSteps?(): void;
}

/** The collaboration state as the module keeps it: the confirmed version and each unconfirmed step with its inverse. */
interface CollabState {
  version: number;
  unconfirmed: readonly { step: Step; inverted: Step }[];
}

/** The module's plugin key, which its state and the transactions that set it carry. */
export const collabKey = stepCollab().spec.key as PluginKey<CollabState>;

/** The plugin that keeps the collaboration state of one editor: the module's own, with the sync's view hooks. */
export function collab(config: CollabConfig): Plugin<CollabState> {
  const module = stepCollab({ version: config.version, clientID: config.clientId });
  return new Plugin<CollabState>({
    ...module.spec,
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
  });
}

function stateOf(state: EditorState): CollabState {
  const collabState = collabKey.getState(state);
  if (!collabState || !Array.isArray(collabState.unconfirmed)) throw new Error("the editor has no collaboration state");
  return collabState;
}

export function clientIdOf(state: EditorState): number {
  const plugin = collabKey.get(state) as unknown as { spec: { config: { clientID: number } } } | undefined;
  if (!plugin) throw new Error("the editor has no collaboration state");
  return plugin.spec.config.clientID;
}

export function getVersion(state: EditorState): number {
  stateOf(state);
  return collabVersion(state);
}

/** The local steps not yet confirmed, or null when there are none. */
export function sendableSteps(state: EditorState): { version: number; steps: readonly Step[]; clientId: number } | null {
  const sendable = collabSteps(state);
  return sendable && { version: sendable.version, steps: sendable.steps, clientId: clientIdOf(state) };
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

// The client id that no editor has: random ids are unsigned 32-bit numbers.
const NOBODY = -1;

/**
 * The transaction that applies steps from the store (in store order, each
 * with the client id that made it), the selection mapped backward. A leading
 * run of our own steps confirms that many unconfirmed ones; own steps beyond
 * those the editor holds (a swap dropped them after the store took them) are
 * applied like anyone's, and the rest rebase the unconfirmed steps over them.
 * Throws when a step does not apply to the document.
 */
export function receiveTransaction(state: EditorState, steps: readonly Step[], clientIds: readonly unknown[]): Transaction {
  const { unconfirmed } = stateOf(state);
  const ours = clientIdOf(state);
  let own = 0;
  while (own < clientIds.length && own < unconfirmed.length && sameClient(clientIds[own], ours)) own++;
  return receiveSteps(state, steps, steps.map((_, i) => (i < own ? ours : NOBODY)), { mapSelectionBackward: true });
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
  // A new state of the module at the snapshot's version, as its plugin starts one.
  const fresh = stepCollab({ version, clientID: clientIdOf(state) }).spec.state!.init({}, state) as CollabState;
  return tr.setMeta("addToHistory", false).setMeta(collabKey, fresh);
}

// Client ids come back from the store as it kept them: a number, or its text.
function sameClient(stored: unknown, ours: number): boolean {
  return stored === ours || (typeof stored === "string" && stored === String(ours));
}
