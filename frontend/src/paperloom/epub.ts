// E-books: the chapters of the spine in reading order, each XHTML chapter read like any other HTML.

import type { AssetSink } from "./assets";
import type { InflateBudget } from "./budget";
import { htmlBlocks } from "./html";
import { resolvePart } from "./parts";
import { Refusal, type Block } from "./types";
import { attr, descendants, parseXml, type XmlElement } from "./xml";
import { openZip } from "./zip";

const MAX_CHAPTERS = 2_000;

export function readEpub(bytes: Uint8Array, budget: InflateBudget, sink: AssetSink): Block[] {
  const zip = openZip(bytes, budget);
  const container = zip.text("META-INF/container.xml");
  const opfPath = container ? attr(descendants(parseXml(container), "rootfile")[0] ?? ({ attrs: new Map() } as XmlElement), "full-path") : undefined;
  const opfText = opfPath ? zip.text(opfPath) : null;
  if (!opfPath || opfText === null) throw new Refusal("unreadable");
  const opf = parseXml(opfText);
  const manifest = new Map<string, { href: string; type: string; nav: boolean }>();
  for (const item of descendants(opf, "item")) {
    const id = attr(item, "id");
    const href = attr(item, "href");
    if (id && href) manifest.set(id, { href, type: attr(item, "media-type") ?? "", nav: /\bnav\b/.test(attr(item, "properties") ?? "") });
  }
  const blocks: Block[] = [];
  for (const ref of descendants(opf, "itemref").slice(0, MAX_CHAPTERS)) {
    const item = manifest.get(attr(ref, "idref") ?? "");
    if (!item || item.nav || !/html/.test(item.type)) continue;
    const path = resolvePart(opfPath, item.href);
    const text = path ? zip.text(path) : null;
    if (!path || text === null) continue;
    const chapter = parseXml(text, { html: true });
    const body = descendants(chapter, "body")[0] ?? chapter;
    blocks.push(...htmlBlocks(body));
    for (const img of [...descendants(body, "img"), ...descendants(body, "image")]) {
      if (sink.full) break;
      const src = attr(img, "src") ?? attr(img, "href");
      const part = src ? resolvePart(path, src) : null;
      const data = part ? zip.read(part) : null;
      if (data) sink.add(data);
    }
  }
  return blocks;
}
