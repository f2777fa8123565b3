import { Extension, type Editor } from "@tiptap/core";
import { Plugin } from "@tiptap/pm/state";
import { ChevronDown, Plus } from "lucide-react";
import { Fragment, type ReactNode } from "react";
import { Button, Menu, MenuContent, MenuGroup, MenuItem, MenuLabel, MenuSeparator, MenuTrigger, Truncate } from "../ui";

/** One entry of an editor's insert menu. */
export interface InsertItem {
  section: string;
  label: string;
  run(editor: Editor): void | Promise<void>;
  icon?: ReactNode;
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

/** Where the insert menu is open: under its toolbar button, at the caret after a "/", or nowhere. */
export type InsertMenuOpen = "button" | "caret" | null;

// Where the caret is on screen, for the menu a "/" opens.
function caretPoint(editor: Editor): { left: number; top: number } {
  try {
    const at = editor.view.coordsAtPos(editor.state.selection.from);
    return { left: at.left, top: at.bottom };
  } catch {
    const box = editor.view.dom.getBoundingClientRect();
    return { left: box.left, top: box.top };
  }
}

function Entries({ editor, items, onDone }: { editor: Editor; items: readonly InsertItem[]; onDone(): void }) {
  const sections = [...new Set(items.map((i) => i.section))];
  return sections.map((section, s) => (
    <Fragment key={section}>
      {s > 0 && <MenuSeparator />}
      <MenuGroup aria-label={section}>
        <MenuLabel aria-hidden>{section}</MenuLabel>
        {items
          .filter((i) => i.section === section)
          .map((item) => (
            <MenuItem
              key={item.label}
              onSelect={() => {
                onDone();
                dropSlash(editor);
                void item.run(editor);
              }}
            >
              {item.icon}
              <Truncate text={item.label} />
            </MenuItem>
          ))}
      </MenuGroup>
    </Fragment>
  ));
}

/**
 * The insert menu, by section: opened from its toolbar button, or at the caret when "/" is typed.
 * Choosing an entry gives the editor its focus back rather than the button.
 */
export function InsertMenu({ editor, items, open, onOpenChange }: { editor: Editor; items: readonly InsertItem[]; open: InsertMenuOpen; onOpenChange(open: InsertMenuOpen): void }) {
  const content = (
    <MenuContent aria-label="Insert" className="max-h-[min(28rem,var(--radix-dropdown-menu-content-available-height))] overflow-y-auto" onCloseAutoFocus={(e) => {
        e.preventDefault();
        if (!editor.isDestroyed) editor.view.focus();
      }}>
      <Entries editor={editor} items={items} onDone={() => onOpenChange(null)} />
    </MenuContent>
  );
  const caret = open === "caret" ? caretPoint(editor) : null;
  return (
    <>
      <Menu open={open === "button"} onOpenChange={(next) => onOpenChange(next ? "button" : null)}>
        <MenuTrigger asChild>
          <Button variant="ghost" size="sm" className="aria-expanded:bg-accent">
            <Plus aria-hidden />
            Insert
            <ChevronDown aria-hidden className="text-muted-foreground" />
          </Button>
        </MenuTrigger>
        {open === "button" && content}
      </Menu>
      {caret && (
        <Menu open onOpenChange={(next) => !next && onOpenChange(null)}>
          <MenuTrigger asChild>
            <span aria-hidden tabIndex={-1} className="pointer-events-none fixed size-0" style={{ left: caret.left, top: caret.top }} />
          </MenuTrigger>
          {content}
        </Menu>
      )}
    </>
  );
}
