// A keystroke in a note after 1 MB of text was pasted into it, beside the same keystroke in a note of one
// paragraph: the editor with the note's extensions, its placeholder and its sync plugin over a store that
// answers at once, in jsdom. Prints the time of a keystroke in both and their ratio.
import { Editor } from "@tiptap/core";
import { Placeholder } from "@tiptap/extensions";
import { Extension } from "@tiptap/core";
import { afterAll, bench, describe } from "vitest";
import { noteExtensions } from "../documents/schema";
import { DocumentSync } from "../documents/sync";
import type { SyncSource } from "../documents/sources";
import { measureNothing } from "../test/editorLayout";

measureNothing();

const source = (): SyncSource => {
  let version = 1;
  return {
    getSnapshot: async () => null,
    latestVersion: async () => version,
    watch: () => () => {},
    getSteps: async () => null,
    submitSteps: async (_id, _v, _c, steps) => ((version += steps.length), { status: "synced" }),
    submitSnapshot: async () => null,
  };
};

function noteEditor(): Editor {
  const sync = new DocumentSync({ source: source(), id: "n1", version: 1 });
  const element = document.createElement("div");
  document.body.append(element);
  return new Editor({
    element,
    extensions: [...noteExtensions(), Placeholder.configure({ placeholder: "Write a note..." }), Extension.create({ name: "documentSync", addProseMirrorPlugins: () => [sync.plugin] })],
    content: { type: "doc", content: [{ type: "paragraph" }] },
  });
}

/** 1 MB of prose in lines of about 100 characters, pasted as text is: one paragraph a line. */
function pasteMegabyte(editor: Editor): void {
  const line = "The coolant channel runs along the cell stack and carries heat to the plate at the module's end. ";
  const lines = Math.ceil(1_048_576 / line.length);
  editor.commands.insertContent(Array.from({ length: lines }, (_, i) => ({ type: "paragraph", content: [{ type: "text", text: `${i} ${line}` }] })));
}

const large = noteEditor();
pasteMegabyte(large);
large.commands.setTextSelection(Math.floor(large.state.doc.content.size / 2));
const small = noteEditor();
small.commands.insertContent("One paragraph of a note.");

const times: Record<string, number[]> = { large: [], small: [] };
const type = (editor: Editor, which: string) => {
  const start = performance.now();
  editor.view.dispatch(editor.state.tr.insertText("a"));
  times[which].push(performance.now() - start);
};

describe("a keystroke in a note", () => {
  bench("after pasting 1 MB of text", () => type(large, "large"), { iterations: 200 });
  bench("of one paragraph (the peer)", () => type(small, "small"), { iterations: 200 });
});

afterAll(() => {
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] ?? NaN;
  const l = median(times.large);
  const s = median(times.small);
  const heap = (globalThis as { process?: { memoryUsage?: () => { heapUsed: number } } }).process?.memoryUsage?.().heapUsed ?? 0;
  console.log(`keystroke after 1 MB pasted: ${l.toFixed(2)} ms, in one paragraph: ${s.toFixed(2)} ms, ratio ${(l / s).toFixed(1)}; heap ${(heap / 1_048_576).toFixed(0)} MB`);
  large.destroy();
  small.destroy();
});
