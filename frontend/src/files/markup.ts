// The inline markup the PDF and office converters write into markdown besides "**" and "*": underline, strike-through,
// superscript and subscript as the HTML tags <u>, <s>, <sup> and <sub>. Markdown keeps them as raw HTML, which the
// file page never renders; this turns each balanced pair into its element and leaves any other tag as text.
import type { Nodes, Parent, Root } from "mdast";

const TAGS = new Set(["u", "s", "sup", "sub"]);

function tagOf(node: Nodes): { name: string; closing: boolean } | null {
  if (node.type !== "html") return null;
  const found = /^<(\/?)([a-z]+)>$/.exec(node.value.trim());
  return found && TAGS.has(found[2]) ? { name: found[2], closing: found[1] === "/" } : null;
}

/** Where the tag opened at `from` closes among its siblings (same tags nested inside counted), or -1. */
function closingOf(children: readonly Nodes[], from: number, name: string): number {
  let depth = 0;
  for (let i = from + 1; i < children.length; i++) {
    const tag = tagOf(children[i]);
    if (tag?.name !== name) continue;
    if (!tag.closing) depth++;
    else if (depth === 0) return i;
    else depth--;
  }
  return -1;
}

function pair(parent: Parent): void {
  const children = parent.children as Nodes[];
  const out: Nodes[] = [];
  for (let i = 0; i < children.length; i++) {
    const node = children[i];
    const tag = tagOf(node);
    const end = tag && !tag.closing ? closingOf(children, i, tag.name) : -1;
    if (tag && end > i) {
      // An element of its own kind for the HTML stage: `hName` names the tag it becomes.
      const marked = { type: "inlineMarkup", data: { hName: tag.name }, children: children.slice(i + 1, end) } as unknown as Parent;
      pair(marked);
      out.push(marked as unknown as Nodes);
      i = end;
      continue;
    }
    if ("children" in node) pair(node as Parent);
    out.push(node);
  }
  parent.children = out as Parent["children"];
}

/** The remark plugin: balanced <u>, <s>, <sup> and <sub> pairs become their elements. */
export function inlineMarkup() {
  return (tree: Root) => pair(tree);
}
