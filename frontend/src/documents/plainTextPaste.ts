import { Extension } from "@tiptap/core";
import { Fragment, Slice, type ResolvedPos } from "@tiptap/pm/model";
import { Plugin } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

/**
 * Pasted plain text as the editor would read it, one paragraph a line with the marks at the caret, built
 * straight from the text: the editor's own reading first writes every line into a detached paragraph element
 * and parses those back, which for a megabyte of text is ten thousand elements made and matched against
 * every rule of the schema only to be dropped.
 */
export function plainTextSlice(text: string, $context: ResolvedPos, view: EditorView): Slice {
  const { schema } = view.state;
  const marks = $context.marks();
  const paragraph = schema.nodes.paragraph;
  const lines = text.split(/(?:\r\n?|\n)+/).map((line) => paragraph.create(null, line ? schema.text(line, marks) : null));
  // Open at both ends, as a parsed slice is, so the first and last lines join the text around the caret.
  return Slice.maxOpen(Fragment.from(lines));
}

/** Reads pasted plain text with `plainTextSlice`. */
export const PlainTextPaste = Extension.create({
  name: "plainTextPaste",
  addProseMirrorPlugins: () => [new Plugin({ props: { clipboardTextParser: (text, $context, _plain, view) => plainTextSlice(text, $context, view) } })],
});
