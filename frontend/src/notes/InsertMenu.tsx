import { Extension, type Editor } from "@tiptap/core";
import { Plugin } from "@tiptap/pm/state";
import { useEffect, useRef } from "react";

/** One entry of an editor's insert menu. */
export interface InsertItem {
  section: string;
  label: string;
  run(editor: Editor): void | Promise<void>;
}

/** Opens the insert menu when "/" is typed; the "/" stays until an entry is chosen. */
export function slashMenu(onSlash: () => void) {
  return Extension.create({
    name: "slashMenu",
    addProseMirrorPlugins: () => [
      new Plugin({
        props: {
          handleTextInput: (_view, _from, _to, text) => {
            if (text === "/") queueMicrotask(onSlash);
            return false;
          },
        },
      }),
    ],
  });
}

/** Removes the "/" that opened the menu, when it is just before the cursor. */
function dropSlash(editor: Editor) {
  const { from, empty } = editor.state.selection;
  if (empty && from > 0 && editor.state.doc.textBetween(from - 1, from) === "/") editor.chain().deleteRange({ from: from - 1, to: from }).run();
}

/** The menu, by section; Escape closes it. */
export function InsertMenu({ editor, items, onClose }: { editor: Editor; items: readonly InsertItem[]; onClose(): void }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  const sections = [...new Set(items.map((i) => i.section))];
  return (
    <div role="menu" aria-label="Insert" onKeyDown={(e) => e.key === "Escape" && onClose()} style={{ border: "1px solid #ddd", background: "#fff", padding: 8, maxHeight: 360, overflow: "auto" }}>
      {sections.map((section, s) => (
        <div key={section} role="group" aria-label={section}>
          <div style={{ fontSize: 12, color: "#777" }}>{section}</div>
          {items
            .filter((i) => i.section === section)
            .map((item, i) => (
              <button
                key={item.label}
                ref={s === 0 && i === 0 ? first : undefined}
                type="button"
                role="menuitem"
                style={{ display: "block" }}
                onClick={() => {
                  onClose();
                  dropSlash(editor);
                  void item.run(editor);
                }}
              >
                {item.label}
              </button>
            ))}
        </div>
      ))}
    </div>
  );
}
