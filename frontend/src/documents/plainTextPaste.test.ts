import { Editor, type JSONContent } from "@tiptap/core";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { PlainTextPaste } from "./plainTextPaste";
import { noteExtensions } from "./schema";

beforeAll(() => {
  // jsdom has no clipboard events; the editor makes one for a paste of text.
  (globalThis as Record<string, unknown>).ClipboardEvent ??= class extends Event {
    clipboardData = null;
  };
});

const editors: Editor[] = [];
afterEach(() => editors.splice(0).forEach((e) => e.destroy()));

const text = (t: string, marks?: string[]): JSONContent => ({ type: "text", text: t, ...(marks ? { marks: marks.map((type) => ({ type })) } : {}) });
const paragraph = (...content: JSONContent[]): JSONContent => ({ type: "paragraph", ...(content.length ? { content } : {}) });

const CONTEXTS: [string, JSONContent[], number][] = [
  ["an empty note", [paragraph()], 1],
  ["the middle of a line", [paragraph(text("Before after"))], 7],
  ["bold text", [paragraph(text("Strong words", ["bold"]))], 4],
  ["a heading", [{ type: "heading", attrs: { level: 2 }, content: [text("Title")] }], 6],
  ["a list item", [{ type: "bulletList", content: [{ type: "listItem", content: [paragraph(text("Item"))] }] }], 7],
];
const TEXTS = ["one line", "first\nsecond\r\nthird\rfourth", "\nleading and trailing\n", "gaps\n\n\nclosed", "  spaces\tand tabs  "];

function pasted(withParser: boolean, content: JSONContent[], at: number, pasteText: string) {
  const editor = new Editor({ extensions: [...noteExtensions(), ...(withParser ? [PlainTextPaste] : [])], content: { type: "doc", content } });
  editors.push(editor);
  editor.commands.setTextSelection(at);
  editor.view.pasteText(pasteText);
  return editor.getJSON();
}

describe("pasting plain text", () => {
  it.each(CONTEXTS)("into %s lands as the editor's own reading of it would", (_, content, at) => {
    for (const t of TEXTS) expect(pasted(true, content, at, t), JSON.stringify(t)).toEqual(pasted(false, content, at, t));
  });

  it("makes ten thousand lines ten thousand paragraphs without first making an element of each", () => {
    const lines = Array.from({ length: 10_000 }, (_, i) => `${i} The coolant channel runs along the cell stack.`);
    const made = document.createElement;
    let elements = 0;
    document.createElement = ((...args: Parameters<typeof made>) => (elements++, made.apply(document, args))) as typeof made;
    try {
      const doc = pasted(true, [paragraph()], 1, lines.join("\n"));
      expect(doc.content).toHaveLength(10_000);
      expect(doc.content?.[9_999].content).toEqual([text(lines[9_999])]);
    } finally {
      document.createElement = made;
    }
    // The editor draws the pasted paragraphs; nothing else makes elements.
    expect(elements).toBeLessThan(10_000 + 100);
  });
});
