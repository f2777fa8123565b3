// A stored file as it was read: each page's picture beside its markdown, and how each page's text was got.
import { Children, isValidElement, useEffect, useRef, useState, type ComponentPropsWithoutRef, type ReactNode } from "react";
import Markdown from "react-markdown";
import { useNavigate } from "react-router";
import remarkGfm from "remark-gfm";
import type { PDFDocumentProxy } from "../import/pdfjs";
import { isReadable } from "../import/resume";
import { isLocalId } from "../local/ids";
import { useLocalData } from "../local/hooks";
import { databasePageUrl } from "../navigation/urls";
import { Picture } from "../notes/media";
import { CancelReadingButton, offersReadAgain, ReadAgainButton, RemoveFileButton } from "./fileActions";
import { inlineMarkup } from "./markup";
import { busy, engineText, pagesOf, type PageState } from "./reading";
import { ReadingState } from "./ReadingState";
import { useFileSidecars } from "./useFileSidecars";

interface Meta {
  name?: string;
  mime?: string;
  size?: number;
}

const MARKDOWN_PLUGINS = [remarkGfm, inlineMarkup];

export interface FilePageProps {
  databaseId: string;
  fileKey: string;
  readOnly?: boolean;
}

export function FilePage({ databaseId, fileKey, readOnly = false }: FilePageProps) {
  const { router } = useLocalData();
  const navigate = useNavigate();
  const local = isLocalId(databaseId);
  const [meta, setMeta] = useState<Meta | null | undefined>(undefined);
  useEffect(() => {
    if (!local) return;
    let current = true;
    router.data.client
      .query<Meta | null>(databaseId, "media_meta", { key: fileKey })
      .catch(() => null)
      .then((m) => current && setMeta(m));
    return () => {
      current = false;
    };
  }, [router, databaseId, fileKey, local]);
  const { reading, layout, markdown } = useFileSidecars(databaseId, fileKey, true);
  const open = useDocument(databaseId, fileKey);

  if (!local) return <p className="p-6">This file is read in the cloud; its pages show where it is cited.</p>;
  if (meta === undefined) return <p aria-busy="true" className="p-6" />;
  if (meta === null) return <p className="p-6">This file is no longer in the database.</p>;
  const name = meta.name || "File";
  const mime = meta.mime ?? "";
  const pages = pagesOf(layout, markdown);
  const failed = pages.filter((p) => p.error !== undefined);
  const file = { key: fileKey, name: meta.name ?? "", mime };
  return (
    <article aria-label={name} className="flex flex-col gap-4 p-6">
      <header className="flex flex-col gap-1">
        <div className="flex items-center gap-2">
          <h2 className="m-0 min-w-0 flex-1 text-xl font-medium [overflow-wrap:anywhere]" dir="auto">
            {name}
          </h2>
          {!readOnly && (
            <span className="flex flex-none gap-1">
              {isReadable(mime, file.name) && offersReadAgain(reading, readOnly) && <ReadAgainButton databaseId={databaseId} file={file} />}
              {!readOnly && busy(reading) && <CancelReadingButton databaseId={databaseId} file={file} />}
              <RemoveFileButton databaseId={databaseId} file={file} reading={reading} onRemoved={() => navigate(databasePageUrl(databaseId, { page: "files" }))} />
            </span>
          )}
        </div>
        {reading && <ReadingState reading={reading} />}
        {failed.length > 0 && (
          <ul aria-label="Pages not read" className="m-0 mt-1 flex list-none flex-col gap-0.5 p-0 text-sm text-destructive">
            {failed.map((p) => (
              <li key={p.page} dir="auto">
                Page {p.page}: {p.error}
              </li>
            ))}
          </ul>
        )}
      </header>
      {pages.map((page) => (
        <section key={page.page} aria-label={`Page ${page.page}`} className="flex gap-4 border-t border-border pt-4">
          <PageImage databaseId={databaseId} fileKey={fileKey} mime={mime} page={page} name={name} open={open} />
          <div className="min-w-0 flex-1">
            <p className="m-0 mb-2 text-sm text-muted-foreground">
              Page {page.page} · {engineText(page)}
            </p>
            {page.markdown !== undefined && page.markdown.trim() !== "" ? (
              <div className="file-markdown" dir="auto">
                <Markdown remarkPlugins={MARKDOWN_PLUGINS} components={MARKDOWN_COMPONENTS}>
                  {page.markdown}
                </Markdown>
              </div>
            ) : (
              <p className="m-0 text-muted-foreground">{page.error === undefined && page.markdown !== undefined ? "No text on this page." : "No markdown for this page."}</p>
            )}
          </div>
        </section>
      ))}
    </article>
  );
}

/** The page as a picture: a PDF page drawn once it scrolls into view, an image as it is; other files have none. */
function PageImage({ databaseId, fileKey, mime, page, name, open }: { databaseId: string; fileKey: string; mime: string; page: PageState; name: string; open: OpenDocument }) {
  if (mime.startsWith("image/")) {
    return (
      <div className="w-[min(40%,520px)] flex-none self-start">
        <Picture database={databaseId} fileKey={fileKey} alt={name} mime={mime} />
      </div>
    );
  }
  if (mime !== "application/pdf") return null;
  return <PdfPageImage open={open} page={page} />;
}

/** A converted table's blank header cell still names its column for a screen reader. */
const MARKDOWN_COMPONENTS = {
  th: ({ children, node: _node, ...props }: ComponentPropsWithoutRef<"th"> & { node?: unknown }) => (
    <th {...props}>{hasText(children) ? children : <span className="sr-only">Unnamed column</span>}</th>
  ),
};

function hasText(children: ReactNode): boolean {
  return Children.toArray(children).some((c) => (typeof c === "string" ? c.trim() !== "" : typeof c === "number" || isValidElement(c)));
}

type OpenDocument = () => Promise<PDFDocumentProxy | null>;

/** The file's PDF, opened on first use and closed with the view. */
function useDocument(databaseId: string, fileKey: string): OpenDocument {
  const { router } = useLocalData();
  const doc = useRef<Promise<PDFDocumentProxy | null> | null>(null);
  useEffect(
    () => () => {
      const open = doc.current;
      doc.current = null;
      void open?.then(async (d) => d && (await import("../import/pdfjs")).closePdf(d));
    },
    [databaseId, fileKey],
  );
  return () =>
    (doc.current ??= (async () => {
      const bytes = await router.data.client.mediaGetBytes(databaseId, fileKey);
      return bytes ? (await import("../import/pdfjs")).openPdf(bytes) : null;
    })().catch(() => null));
}

function PdfPageImage({ open, page }: { open: OpenDocument; page: PageState }) {
  const box = useRef<HTMLDivElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [seen, setSeen] = useState(false);
  useEffect(() => {
    const element = box.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setSeen(true), { rootMargin: "600px" });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    if (!seen) return;
    let current = true;
    void (async () => {
      const { previewRaster, releaseCanvas } = await import("../import/render");
      const pdf = await open();
      if (!pdf || !current) return;
      const raster = previewRaster(await pdf.getPage(page.page), 120, 1600);
      const canvas = await raster.drawRows(0, raster.height);
      const drawn = (canvas as unknown as HTMLCanvasElement).toDataURL("image/png");
      releaseCanvas(canvas);
      if (current) setUrl(drawn);
    })().catch((error: unknown) => console.warn("[files] drawing a page failed", error));
    return () => {
      current = false;
    };
    // `open` is the view's one document.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seen, page.page]);
  const ratio = page.width > 0 && page.height > 0 ? page.height / page.width : 1.294;
  return (
    // Held at the top of its row: stretched to the height of the markdown beside it, a page would lose its shape.
    <div ref={box} className="w-[min(40%,520px)] flex-none self-start border border-border bg-surface" style={{ aspectRatio: `1 / ${ratio}` }}>
      {url && <img src={url} alt={`Page ${page.page}`} className="block h-full w-full object-contain" />}
    </div>
  );
}
