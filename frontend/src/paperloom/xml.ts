// A small element tree over saxes. Names are matched by their local part, so readers do not depend on the
// prefixes a producer chose.

import { SaxesParser } from "saxes";
import { Refusal } from "./types";

export interface XmlElement {
  name: string;
  /** The name without its prefix. */
  local: string;
  attrs: Map<string, string>;
  children: XmlNode[];
}

export type XmlNode = XmlElement | string;

// XHTML in e-books uses HTML's named characters; the common ones are read, others become nothing rather than
// failing the whole chapter.
const HTML_ENTITIES = new Map<string, string>([
  ["nbsp", "\u00a0"], ["shy", "\u00ad"], ["copy", "©"], ["reg", "®"], ["trade", "™"], ["deg", "°"], ["middot", "·"],
  ["ndash", "–"], ["mdash", "—"], ["hellip", "…"], ["lsquo", "‘"], ["rsquo", "’"], ["ldquo", "“"], ["rdquo", "”"],
  ["laquo", "«"], ["raquo", "»"], ["bull", "•"], ["times", "×"], ["sect", "§"], ["para", "¶"], ["euro", "€"],
  ["ensp", "\u2002"], ["emsp", "\u2003"], ["thinsp", "\u2009"], ["zwnj", "\u200c"], ["zwj", "\u200d"],
]);

const MAX_DEPTH = 512;

export function parseXml(text: string, opts: { html?: boolean } = {}): XmlElement {
  const parser = new SaxesParser({ xmlns: false, position: false });
  if (opts.html) {
    const base = parser.ENTITIES;
    parser.ENTITIES = new Proxy(base, {
      get: (target, key) => (typeof key === "string" ? (target[key] ?? HTML_ENTITIES.get(key) ?? "") : undefined),
    });
  }
  const root: XmlElement = { name: "#root", local: "#root", attrs: new Map(), children: [] };
  const stack: XmlElement[] = [root];
  parser.on("opentag", (tag) => {
    if (stack.length > MAX_DEPTH) throw new Refusal("unreadable");
    const attrs = new Map<string, string>();
    for (const [key, value] of Object.entries(tag.attributes)) attrs.set(key, String(value));
    const colon = tag.name.indexOf(":");
    const element: XmlElement = { name: tag.name, local: colon >= 0 ? tag.name.slice(colon + 1) : tag.name, attrs, children: [] };
    stack[stack.length - 1].children.push(element);
    stack.push(element);
  });
  parser.on("closetag", () => {
    stack.pop();
  });
  const addText = (t: string) => stack[stack.length - 1].children.push(t);
  parser.on("text", addText);
  parser.on("cdata", addText);
  try {
    parser.write(text).close();
  } catch (error) {
    if (error instanceof Refusal) throw error;
    throw new Refusal("unreadable");
  }
  const top = root.children.find((c): c is XmlElement => typeof c !== "string");
  if (!top) throw new Refusal("unreadable");
  return top;
}

export const elements = (node: XmlElement) => node.children.filter((c): c is XmlElement => typeof c !== "string");

/** Every descendant with the local name, in document order (iterative: deep trees do not overflow the stack). */
export function descendants(node: XmlElement, local: string): XmlElement[] {
  const out: XmlElement[] = [];
  const todo: XmlElement[] = [...elements(node)].reverse();
  while (todo.length) {
    const e = todo.pop()!;
    if (e.local === local) out.push(e);
    const kids = elements(e);
    for (let i = kids.length - 1; i >= 0; i--) todo.push(kids[i]);
  }
  return out;
}

export const child = (node: XmlElement, local: string) => elements(node).find((e) => e.local === local);

/** The attribute by its local name, whatever its prefix. */
export function attr(node: XmlElement, local: string): string | undefined {
  const direct = node.attrs.get(local);
  if (direct !== undefined) return direct;
  for (const [key, value] of node.attrs) if (key.endsWith(`:${local}`)) return value;
  return undefined;
}
