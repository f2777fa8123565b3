import { useEffect, useState, useSyncExternalStore } from "react";
import { extractionBoard, type LiveReading } from "../import/extractionBoard";
import { layoutKey, markdownKey, parseSidecar, type LayoutSidecar, type MarkdownSidecar } from "../import/types";
import { isLocalId } from "../local/ids";
import { useLocalData } from "../local/hooks";
import { readingOf, type FileReading } from "./reading";

export interface FileSidecars {
  /** Undefined while they load; a cloud database's files are read by the cloud, and show no reading here. */
  reading: FileReading | undefined;
  layout: LayoutSidecar | null;
  markdown: MarkdownSidecar | null;
}

/** The file's sidecars and reading on this computer, read again each time the queue's state of it changes. */
export function useFileSidecars(database: string, key: string | null, withMarkdown = false): FileSidecars {
  const { router } = useLocalData();
  const local = isLocalId(database) && key !== null;
  const board = extractionBoard();
  const live = useSyncExternalStore(
    (listener) => board.subscribe(listener),
    () => (key ? board.get(database, key) : undefined),
  );
  // The list reads the sidecars again when the state changes; the file's own page also as its pages come in.
  const step = live?.state === "reading" && withMarkdown ? `reading ${live.page ?? 0}` : live?.state;
  const [read, setRead] = useState<{ layout: LayoutSidecar | null; markdown: MarkdownSidecar | null; present: boolean; at: LiveReading | undefined } | undefined>(undefined);
  useEffect(() => {
    if (!local || !key) return;
    let current = true;
    const client = router.data.client;
    const get = (k: string) => client.mediaGetBytes(database, k).catch(() => null);
    void Promise.all([get(layoutKey(key)), withMarkdown ? get(markdownKey(key)) : Promise.resolve(null)]).then(async ([bytes, markdown]) => {
      const layout = parseSidecar<LayoutSidecar>(bytes);
      // Without a layout the file may be gone (a note keeps naming a file taken out of the database); a failed
      // question about it leaves it counted as there.
      const present = layout !== null || (await client.query<unknown>(database, "media_meta", { key }).then((meta) => meta !== null, () => true));
      if (current) setRead({ layout, markdown: parseSidecar<MarkdownSidecar>(markdown), present, at: live });
    });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [router, database, key, local, withMarkdown, step]);
  if (!local || read === undefined) return { reading: undefined, layout: null, markdown: null };
  return { reading: readingOf(read.layout, live, read.present), layout: read.layout, markdown: read.markdown };
}
