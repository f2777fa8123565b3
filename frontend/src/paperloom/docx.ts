import mammoth from "mammoth";
import type { AssetSink } from "./assets";
import type { InflateBudget } from "./budget";
import { htmlBlocks } from "./html";
import { Refusal, type Block } from "./types";
import { parseXml } from "./xml";
import { measureZip } from "./zip";

export async function readDocx(bytes: Uint8Array, budget: InflateBudget, sink: AssetSink): Promise<Block[]> {
  // mammoth unpacks the archive itself, so its expansion is measured first.
  measureZip(bytes, budget);
  let html: string;
  try {
    const arrayBuffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
    const result = await mammoth.convertToHtml(
      { arrayBuffer },
      {
        externalFileAccess: false,
        convertImage: mammoth.images.imgElement(async (image) => {
          if (!sink.full) sink.add(new Uint8Array(await image.readAsArrayBuffer()));
          return { src: "" };
        }),
      },
    );
    html = result.value;
  } catch {
    throw new Refusal("unreadable");
  }
  return htmlBlocks(parseXml(`<div>${html}</div>`, { html: true }));
}
