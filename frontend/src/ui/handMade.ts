// What the design-system check looks for in a view's source: a control, dialog or menu made by hand where
// `ui/` has one, and inline styles of fixed values, which belong in classes.

export interface HandMade {
  buttons: number;
  roles: number;
  fixedStyles: number;
}

const BUTTON = /<button\b/g;
const ROLE = /\brole="(dialog|alertdialog|menu|menuitem|menubar|listbox)"/g;
const STYLE = /style=\{\{([^{}]*)\}\}/g;
// A value that is no expression: a quoted text, a number or a boolean.
const LITERAL = /^\s*(?:"[^"]*"|'[^']*'|-?\d+(?:\.\d+)?|true|false)\s*(?:as const\s*)?$/;

/** The hand-made things in one file's text. */
export function handMade(source: string): HandMade {
  const fixedStyles = [...source.matchAll(STYLE)].filter(([, body]) => {
    const entries = body.split(",").map((e) => e.trim()).filter((e) => e !== "");
    return entries.length > 0 && entries.every((e) => !e.startsWith("...") && e.includes(":") && LITERAL.test(e.slice(e.indexOf(":") + 1)));
  }).length;
  return { buttons: source.match(BUTTON)?.length ?? 0, roles: source.match(ROLE)?.length ?? 0, fixedStyles };
}
