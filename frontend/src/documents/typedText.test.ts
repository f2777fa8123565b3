import { Editor, type JSONContent } from "@tiptap/core";
import { NodeSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";
import { measureNothing } from "../test/editorLayout";
import { noteExtensions } from "./schema";
import { DirectTyping } from "./typedText";

measureNothing();

const editors: Editor[] = [];
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

const text = (t: string, marks?: string[]): JSONContent => ({ type: "text", text: t, ...(marks ? { marks: marks.map((type) => ({ type })) } : {}) });
const paragraph = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", ...(content.length ? { content } : {}) });
const doc = (...content: JSONContent[]): JSONContent => ({ type: "doc", content });

function editorOf(content: JSONContent, from: number, to = from): Editor {
  const element = document.createElement("div");
  document.body.append(element);
  const editor = new Editor({ element, extensions: [...noteExtensions(), DirectTyping], content });
  editors.push(editor);
  editor.commands.setTextSelection({ from, to });
  pageSelectionAsEditors(editor);
  return editor;
}

/** The page's selection where the editor's is, as the editor keeps it once it has focus (jsdom gives none). */
function pageSelectionAsEditors(editor: Editor): void {
  const anchor = editor.view.domAtPos(editor.state.selection.anchor);
  const head = editor.view.domAtPos(editor.state.selection.head);
  getSelection()!.setBaseAndExtent(anchor.node, anchor.offset, head.node, head.offset);
}

/** The editor holds `expected`, read in its schema (default attributes filled in). */
const expectDoc = (editor: Editor, expected: JSONContent) => expect(editor.getJSON()).toEqual(editor.schema.nodeFromJSON(expected).toJSON());

/** Presses a key as the browser delivers a character's press; answers whether the editor took it from the browser. */
function press(editor: Editor, key: string, modifiers: KeyboardEventInit = {}): boolean {
  const event = new KeyboardEvent("keypress", { key, charCode: key.length ? key.codePointAt(0) : 0, bubbles: true, cancelable: true, ...modifiers });
  editor.view.dom.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("typing a character", () => {
  it.each<[string, JSONContent, number, number, string, JSONContent]>([
    ["at the caret", doc(paragraph(text("Before after"))), 7, 7, "x", doc(paragraph(text("Beforex after")))],
    ["in bold text, bold", doc(paragraph(text("Strong", ["bold"]))), 4, 4, "x", doc(paragraph(text("Strxong", ["bold"])))],
    ["over a selection in a line", doc(paragraph(text("one two three"))), 5, 8, "X", doc(paragraph(text("one X three")))],
    ["of two code units", doc(paragraph(text("ab"))), 2, 2, "😀", doc(paragraph(text("a😀b")))],
    ["into an empty note", doc(paragraph()), 1, 1, "a", doc(paragraph(text("a")))],
  ])("%s lands as the editor's own step", (_, content, from, to, key, expected) => {
    const editor = editorOf(content, from, to);
    expect(press(editor, key)).toBe(true);
    expectDoc(editor, expected);
    expect(editor.state.selection.empty && editor.state.selection.from).toBe(from + key.length);
  });

  it("still runs the input rules: a # and a space at a line's start make a heading", () => {
    const editor = editorOf(doc(paragraph(text("Title"))), 1);
    press(editor, "#");
    pageSelectionAsEditors(editor);
    press(editor, " ");
    expectDoc(editor, doc({ type: "heading", attrs: { level: 1 }, content: [text("Title")] }));
  });

  it.each<[string, (e: Editor) => boolean]>([
    ["with Ctrl", (e) => press(e, "a", { ctrlKey: true })],
    ["with Alt", (e) => press(e, "a", { altKey: true })],
    ["with Meta", (e) => press(e, "a", { metaKey: true })],
    ["while composing", (e) => press(e, "a", { isComposing: true })],
    ["of a named key", (e) => press(e, "Dead")],
    ["of Enter", (e) => press(e, "\r")],
    [
      "before the editor has read a moved caret",
      (e) => {
        const line = e.view.dom.querySelector("p")!.firstChild!;
        getSelection()!.collapse(line, 1);
        return press(e, "a");
      },
    ],
  ])("%s is left to the browser", (_, pressed) => {
    const editor = editorOf(doc(paragraph(text("Before after"))), 7);
    expect(pressed(editor)).toBe(false);
    expectDoc(editor, doc(paragraph(text("Before after"))));
  });

  it("over a selected block is typed by the editor as before", () => {
    const editor = editorOf(doc(paragraph(text("a")), { type: "horizontalRule" }, paragraph(text("b"))), 1);
    editor.view.dispatch(editor.state.tr.setSelection(NodeSelection.create(editor.state.doc, 3)));
    expect(press(editor, "x")).toBe(true);
    expectDoc(editor, doc(paragraph(text("a")), paragraph(text("x")), paragraph(text("b"))));
  });
});
