import { history, undo } from "@tiptap/pm/history";
import { EditorState, TextSelection, type Transaction } from "@tiptap/pm/state";
import type { Step } from "@tiptap/pm/transform";
import { describe, expect, it } from "vitest";
import { collab, confirmedDoc, getVersion, receiveTransaction, replaceTransaction, sendableSteps } from "./collab";
import { documentSchema } from "./schema";

const schema = documentSchema("note");
const ME = 7;
const paragraph = (text: string) => schema.node("paragraph", null, text ? [schema.text(text)] : []);
const docOf = (text: string) => schema.node("doc", null, [paragraph(text)]);

function editor(text: string, version = 3): EditorState {
  return EditorState.create({ doc: docOf(text), plugins: [history(), collab({ version, clientId: ME })] });
}

/** Types at `at` (the end of the paragraph by default), as one transaction. */
function typed(state: EditorState, text: string, at = state.doc.content.size - 1): EditorState {
  return state.apply(state.tr.insertText(text, at));
}

/** Steps another editor of the same document makes: `text` typed at `at` of `from`. */
function theirs(from: string, text: string, at: number): Step[] {
  const state = EditorState.create({ doc: docOf(from) });
  return state.tr.insertText(text, at).steps;
}

const apply = (state: EditorState, tr: Transaction) => state.apply(tr);

describe("the collaboration state", () => {
  it.each<[string, { local: string[]; steps: "own" | "theirs" | "own as text"; count?: number }, { text: string; version: number; unconfirmed: number }]>([
    ["own steps back from the store confirm the unconfirmed ones", { local: ["a", "b"], steps: "own" }, { text: "xab", version: 5, unconfirmed: 0 }],
    ["a client id stored as text is ours too", { local: ["a"], steps: "own as text" }, { text: "xa", version: 4, unconfirmed: 0 }],
    ["others' steps rebase the unconfirmed ones", { local: ["a"], steps: "theirs" }, { text: "Zxa", version: 4, unconfirmed: 1 }],
  ])("%s", (_, c, expected) => {
    let state = editor("x");
    for (const text of c.local) state = typed(state, text);
    const sendable = sendableSteps(state)!;
    expect(sendable).toMatchObject({ version: 3, clientId: ME });
    const steps = c.steps === "theirs" ? theirs("x", "Z", 1) : [...sendable.steps];
    const ids = steps.map(() => (c.steps === "own" ? ME : c.steps === "own as text" ? String(ME) : 99));
    state = apply(state, receiveTransaction(state, steps, ids));
    expect({ text: state.doc.textContent, version: getVersion(state), unconfirmed: sendableSteps(state)?.steps.length ?? 0 }).toEqual(expected);
  });

  it("applies own steps that the editor no longer holds, as a swap leaves them, like anyone's", () => {
    let state = typed(editor("x"), "a");
    const stored = [...sendableSteps(state)!.steps];
    // The store took the step, but its answer was lost; the editor then swapped to the snapshot before it.
    state = apply(state, replaceTransaction(state, docOf("x"), 3));
    expect(sendableSteps(state)).toBeNull();
    state = apply(state, receiveTransaction(state, stored, [ME]));
    expect(state.doc.textContent).toBe("xa");
    expect(getVersion(state)).toBe(4);
  });

  it("keeps the document at the confirmed version apart from the unconfirmed steps", () => {
    let state = typed(typed(editor("x"), "a"), "b");
    expect(confirmedDoc(state).textContent).toBe("x");
    state = apply(state, receiveTransaction(state, theirs("x", "Z", 1), [99]));
    expect(confirmedDoc(state).textContent).toBe("Zx");
    expect(state.doc.textContent).toBe("Zxab");
  });

  it("replaces the document with a snapshot at its version, dropping unconfirmed steps and keeping the cursor", () => {
    let state = typed(editor("hello"), "!");
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, 3)));
    state = apply(state, replaceTransaction(state, docOf("stored text"), 9));
    expect({ text: state.doc.textContent, version: getVersion(state), sendable: sendableSteps(state), cursor: state.selection.head }).toEqual({
      text: "stored text",
      version: 9,
      sendable: null,
      cursor: 3,
    });
  });

  it("keeps the cursor before text another writer inserted at it", () => {
    let state = typed(editor("ab"), "c");
    state = state.apply(state.tr.setSelection(TextSelection.create(state.doc, 2)));
    state = apply(state, receiveTransaction(state, theirs("ab", "Z", 2), [99]));
    expect(state.doc.textContent).toBe("aZbc");
    expect(state.selection.head).toBe(2);
  });

  it("undoes only the local edits after others' steps were rebased under them", () => {
    let state = typed(editor("x"), "mine");
    state = apply(state, receiveTransaction(state, theirs("x", "Z", 1), [99]));
    expect(state.doc.textContent).toBe("Zxmine");
    undo(state, (tr) => (state = state.apply(tr)));
    expect(state.doc.textContent).toBe("Zx");
  });
});
