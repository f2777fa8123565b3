import { Extension } from "@tiptap/core";
import { Plugin, TextSelection } from "@tiptap/pm/state";
import type { EditorView } from "@tiptap/pm/view";

/**
 * Whether the editor's selection is where the page's selection is: a key pressed right after the caret moved
 * may come before the editor has read the move, and typing at the old place would be wrong.
 */
function selectionInStep(view: EditorView): boolean {
  const dom = (view.root as Document).getSelection?.();
  if (!dom || !dom.anchorNode || !dom.focusNode) return false;
  const { anchor, head } = view.state.selection;
  try {
    return view.posAtDOM(dom.anchorNode, dom.anchorOffset) === anchor && view.posAtDOM(dom.focusNode, dom.focusOffset) === head;
  } catch {
    return false;
  }
}

/**
 * Types a pressed character as the editor's own step, as the editor does where the browser cannot (a selection
 * across blocks), and answers whether it did. The browser's own typing costs a note of many paragraphs dearly:
 * the web view's editing lays the whole text out several times over for one character, before the editor reads
 * the character back from the page and lays it out once more. What the browser must do itself stays with it:
 * composed input (dead keys, input methods), shortcuts and selections the editor has not read yet.
 */
export function typeDirectly(view: EditorView, event: KeyboardEvent): boolean {
  if (view.composing || event.isComposing || event.ctrlKey || event.metaKey || event.altKey) return false;
  const text = event.key;
  // A named key ("Enter", "Dead") is no character; one code point may take two code units.
  if ([...text].length !== 1 || /[\r\n]/.test(text)) return false;
  const selection = view.state.selection;
  if (!(selection instanceof TextSelection) || !selection.$from.sameParent(selection.$to) || !selection.$from.parent.inlineContent) return false;
  if (!view.editable || !selectionInStep(view)) return false;
  const { from, to } = selection;
  const typed = () => view.state.tr.insertText(text).scrollIntoView();
  // Input rules and the slash menu read typed text here, as they do after the browser's typing.
  if (!view.someProp("handleTextInput", (f) => f(view, from, to, text, typed))) view.dispatch(typed());
  return true;
}

/** Types pressed characters with `typeDirectly`. */
export const DirectTyping = Extension.create({
  name: "directTyping",
  addProseMirrorPlugins: () => [new Plugin({ props: { handleKeyPress: (view, event) => typeDirectly(view, event) } })],
});
