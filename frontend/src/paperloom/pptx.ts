import type { AssetSink } from "./assets";
import type { InflateBudget } from "./budget";
import { relationships } from "./parts";
import { slideBlocks, type SlideItem, type SlideParagraph } from "./slides";
import { Refusal, type Block } from "./types";
import { attr, child, descendants, elements, parseXml, prefixedAttr, type XmlElement } from "./xml";
import { openZip, type ZipArchive } from "./zip";

const MAX_SLIDES = 2_000;

function runText(p: XmlElement): string {
  let out = "";
  for (const c of elements(p)) {
    if (c.local === "r" || c.local === "fld") out += child(c, "t")?.children.filter((t) => typeof t === "string").join("") ?? "";
    else if (c.local === "br") out += " ";
  }
  return out;
}

function paragraphs(body: XmlElement, placeholderBody: boolean): SlideParagraph[] {
  return elements(body)
    .filter((p) => p.local === "p")
    .map((p) => {
      const props = child(p, "pPr");
      const marked = props ? elements(props).some((e) => e.local === "buChar" || e.local === "buAutoNum") : false;
      const none = props ? elements(props).some((e) => e.local === "buNone") : false;
      return { text: runText(p), bullet: marked || (placeholderBody && !none), depth: Number((props && attr(props, "lvl")) ?? 0) || 0 };
    });
}

function shapeItems(tree: XmlElement, rels: Map<string, string>, zip: ZipArchive, sink: AssetSink, out: SlideItem[], depth = 0) {
  for (const shape of elements(tree)) {
    if (shape.local === "grpSp") {
      if (depth < 16) shapeItems(shape, rels, zip, sink, out, depth + 1);
      continue;
    }
    if (shape.local === "sp") {
      const ph = descendants(shape, "ph")[0];
      const type = ph ? (attr(ph, "type") ?? "body") : null;
      const body = child(shape, "txBody");
      if (body) out.push({ kind: "text", title: type === "title" || type === "ctrTitle", paragraphs: paragraphs(body, type === "body" || type === "obj") });
    } else if (shape.local === "graphicFrame") {
      for (const table of descendants(shape, "tbl")) {
        out.push({
          kind: "table",
          rows: elements(table)
            .filter((r) => r.local === "tr")
            .map((r) => elements(r).filter((c) => c.local === "tc").map((c) => descendants(c, "p").map(runText).join(" "))),
        });
      }
    }
    for (const blip of descendants(shape, "blip")) {
      if (sink.full) break;
      const part = rels.get(attr(blip, "embed") ?? "");
      const data = part ? zip.read(part) : null;
      if (data) sink.add(data);
    }
  }
}

export function readPptx(bytes: Uint8Array, budget: InflateBudget, sink: AssetSink): Block[] {
  const zip = openZip(bytes, budget);
  const main = "ppt/presentation.xml";
  const presentation = zip.text(main);
  if (presentation === null) throw new Refusal("unreadable");
  const rels = relationships(zip, main);
  const slides = descendants(parseXml(presentation), "sldId")
    .map((s) => rels.get(prefixedAttr(s, "id") ?? ""))
    .filter((s): s is string => !!s)
    .slice(0, MAX_SLIDES);
  const blocks: Block[] = [];
  for (const slide of slides) {
    const text = zip.text(slide);
    if (text === null) continue;
    const tree = descendants(parseXml(text), "spTree")[0];
    if (!tree) continue;
    const items: SlideItem[] = [];
    shapeItems(tree, relationships(zip, slide), zip, sink, items);
    blocks.push(...slideBlocks(items));
  }
  return blocks;
}
