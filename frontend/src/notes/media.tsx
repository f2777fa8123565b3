import type { AnyExtension, Extensions } from "@tiptap/core";
import { NodeViewWrapper, ReactNodeViewRenderer, type ReactNodeViewProps } from "@tiptap/react";
import { useEffect, useState, type ReactElement } from "react";
import { useNavigate } from "react-router";
import { FileText } from "lucide-react";
import { ReadingState } from "../files/ReadingState";
import { useFileSidecars } from "../files/useFileSidecars";
import { isLocalId } from "../local/ids";
import { databasePageUrl } from "../navigation/urls";
import { useCloudQuery, useLocalData } from "../local/hooks";
import { usePlatform } from "../platform";
import { Button } from "../ui";

/**
 * A stored file's address for showing it: for a database on this computer its bytes read
 * from the media store (a failed read is a missing file), else the cloud's address.
 */
export function useMediaUrl(database: string, key: string | null, mime: string): string | null | undefined {
  const { router } = useLocalData();
  const local = isLocalId(database);
  const cloudUrl = useCloudQuery<string | null>("images:getUrl", key && !local ? { key, database } : "skip");
  const [url, setUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (!local || !key) return;
    let live = true;
    let made: string | null = null;
    void router.data.client.mediaGetBytes(database, key).then((bytes) => {
      if (!live) return;
      if (!bytes) return setUrl(null);
      made = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime }));
      setUrl(made);
    });
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [router, database, key, local, mime]);
  if (!key) return null;
  return local ? url : cloudUrl;
}

/** A stored picture of the database, with its states while it loads or when it is missing. */
export function Picture({ database, fileKey, alt, mime }: { database: string; fileKey: string | null; alt: string; mime: string }) {
  const url = useMediaUrl(database, fileKey, mime);
  if (url === undefined) return <span aria-busy="true" />;
  if (url === null) return <span role="img" aria-label={`${alt} (missing)`}>Missing file</span>;
  return <img src={url} alt={alt} style={{ maxWidth: "100%" }} />;
}

const text = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);

function ImageView({ node, extension }: ReactNodeViewProps) {
  const database = extension.options.database as string;
  const src = typeof node.attrs.src === "string" && /^https?:\/\//.test(node.attrs.src) ? node.attrs.src : null;
  return (
    <NodeViewWrapper as="figure" data-type="image">
      {src ? <img src={src} alt={text(node.attrs.alt, "Image")} style={{ maxWidth: "100%" }} /> : <Picture database={database} fileKey={node.attrs.key} alt={text(node.attrs.alt, "Image")} mime="image/*" />}
    </NodeViewWrapper>
  );
}

function StlView({ node, extension }: ReactNodeViewProps) {
  const database = extension.options.database as string;
  const name = text(node.attrs.name, "3D model");
  return (
    <NodeViewWrapper as="figure" data-type="stlModel">
      <Picture database={database} fileKey={node.attrs.preview} alt={name} mime="image/png" />
      <figcaption>{name}</figcaption>
    </NodeViewWrapper>
  );
}

function FileView({ node, extension, editor, deleteNode }: ReactNodeViewProps) {
  const database = extension.options.database as string;
  const { router } = useLocalData();
  const platform = usePlatform();
  const navigate = useNavigate();
  const name = text(node.attrs.name, "File");
  const key = typeof node.attrs.key === "string" ? node.attrs.key : null;
  const local = isLocalId(database) && key !== null;
  const { reading } = useFileSidecars(database, local ? key : null);
  const open = async () => {
    try {
      const path = await router.data.client.mediaFile(database, node.attrs.key);
      await platform.openExternal(`file://${path}`);
    } catch (error) {
      console.warn("[notes] opening a file failed", error);
    }
  };
  const gone = reading?.state === "missing";
  return (
    <NodeViewWrapper
      data-type="file"
      data-reading={reading?.state}
      className="my-2 flex flex-wrap items-center gap-x-3 gap-y-1.5 rounded-md border border-border bg-surface-raised px-3 py-2 data-[reading=failed]:border-destructive/40 data-[reading=missing]:border-destructive/40"
    >
      <span className="flex min-w-0 items-center gap-2 font-medium">
        <FileText aria-hidden className="size-4 shrink-0 text-muted-foreground" />
        <span dir="auto" className="[overflow-wrap:anywhere]">
          {name}
        </span>
      </span>
      {local && (
        <span contentEditable={false} className="flex min-w-0 flex-1 flex-wrap items-center gap-x-3 gap-y-1.5">
          {reading && <ReadingState reading={reading} className="flex-1" />}
          <span className="ms-auto flex gap-1">
            {!gone && (
              <>
                <Button size="sm" variant="ghost" onClick={() => navigate(databasePageUrl(database, { file: key }))}>
                  Show pages
                </Button>
                <Button size="sm" variant="ghost" onClick={() => void open()}>
                  Open
                </Button>
              </>
            )}
            {editor.isEditable && (
              <Button size="sm" variant={reading?.state === "failed" || gone ? "secondary" : "ghost"} aria-label="Remove from the note" onClick={() => deleteNode()}>
                Remove
              </Button>
            )}
          </span>
        </span>
      )}
    </NodeViewWrapper>
  );
}

const VIEWS: NodeViews = { image: ImageView, stlModel: StlView, file: FileView };

export type NodeViews = Record<string, (props: ReactNodeViewProps) => ReactElement>;

/** The extensions with the named nodes drawn by the given views, which read `options`; names and attributes unchanged. */
export function withNodeViews(extensions: Extensions, views: NodeViews, options: Record<string, unknown>): Extensions {
  return extensions.map((extension) => {
    const view = views[extension.name];
    if (!view) return extension;
    return (extension as AnyExtension).extend({
      addOptions: () => options,
      addNodeView: () => ReactNodeViewRenderer(view as Parameters<typeof ReactNodeViewRenderer>[0]),
    }) as AnyExtension;
  });
}

/** The note extensions with the media nodes drawn from the database's files. */
export function mediaViews(extensions: Extensions, database: string): Extensions {
  return withNodeViews(extensions, VIEWS, { database });
}
