// The page's one extraction queue, over the web view's own PDF reader,
// canvas and workers. Loaded when the first file is stored, so none of it
// weighs on the first bundle.
import { callCommand } from "../bridge";
import { LocalStoreClient } from "../local/storeClient";
import { classifyPage } from "./classify";
import { ExtractionQueue, type ExtractDeps } from "./localExtract";
import { browserCanvas, probeOcr } from "./ocr";
import { keepOwnedSpans, ocrImageSize, ocrLanguages, ocrStripHeight, stripPlan } from "./ocrPlan";
import { convertOffice, officeFormatOf } from "./office";
import { buildParagraphs } from "./paragraphs";
import { closePdf, openPdf, pageSize } from "./pdfjs";
import { pageRaster } from "./render";
import { officeSidecars, textSidecars } from "./textDocuments";
import { textLayerSpans } from "./textLayer";

export function browserExtractDeps(): ExtractDeps {
  return {
    media: new LocalStoreClient(),
    call: callCommand,
    pdf: {
      openPdf,
      closePdf: (doc) => closePdf(doc as never),
      pageSize,
      textLayerSpans,
      classifyPage,
      pageRaster: (page, dpi, maxSide) => pageRaster(page, dpi, maxSide),
    },
    buildParagraphs,
    planner: { ocrStripHeight, stripPlan, keepOwnedSpans, ocrImageSize, ocrLanguages },
    // Assets stay out: the local sidecars keep text only.
    office: { officeFormatOf, convertOffice: (bytes, format) => convertOffice(bytes, format, { assets: false }), officeSidecars, textSidecars },
    canvas: browserCanvas,
    decodeImage: async (bytes, type) => {
      const image = await createImageBitmap(new Blob([bytes as BlobPart], { type }));
      return { image, width: image.width, height: image.height };
    },
    probe: () => probeOcr(callCommand),
    uiLanguage: () => navigator.language,
  };
}

let queue: ExtractionQueue | null = null;

export function extractionQueue(): ExtractionQueue {
  queue ??= new ExtractionQueue(browserExtractDeps());
  return queue;
}
