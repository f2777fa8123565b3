// Uploads placed one after another keep the order they were chosen in, wherever the caret was.
import { Editor, type JSONContent } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import { noteExtensions } from "../documents/schema";
import { measureNothing } from "../test/editorLayout";
import { insertAtCaret } from "./uploads";

measureNothing();

const p = (text: string): JSONContent => ({ type: "paragraph", content: [{ type: "text", text }] });
const file = (name: string): JSONContent => ({ type: "file", attrs: { key: name, name, mime: "application/pdf", size: 1 } });
// The document as types and texts: ["p:First", "file:a.pdf", …].
const outline = (editor: Editor) => ((editor.getJSON().content ?? []) as JSONContent[]).map((n) => (n.type === "file" ? `file:${n.attrs?.name}` : `p:${(n.content as JSONContent[] | undefined)?.map((c) => c.text).join("") ?? ""}`));

let editor: Editor | null = null;
afterEach(() => editor?.destroy());

describe("uploads inserted at the caret", () => {
  it.each([
    { name: "the caret at the end of a paragraph's text", content: [p("First finding")], caret: 14, after: ["p:First finding", "file:a.pdf", "file:b.pdf", "file:c.pdf"] },
    { name: "the caret at the end of a paragraph before another", content: [p("First"), p("Last")], caret: 6, after: ["p:First", "file:a.pdf", "file:b.pdf", "file:c.pdf", "p:Last"] },
    { name: "the caret inside a paragraph's text", content: [p("Firstfinding")], caret: 6, after: ["p:First", "file:a.pdf", "file:b.pdf", "file:c.pdf", "p:finding"] },
  ])("keep their order with $name", ({ content, caret, after }) => {
    editor = new Editor({ element: document.createElement("div"), extensions: noteExtensions(), content: { type: "doc", content } });
    editor.commands.setTextSelection(caret);
    for (const name of ["a.pdf", "b.pdf", "c.pdf"]) insertAtCaret(editor, file(name));
    expect(outline(editor)).toEqual(after);
  });
});
