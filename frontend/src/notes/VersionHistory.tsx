import type { JSONContent } from "@tiptap/core";
import { useState } from "react";
import type { DocumentFamily } from "../documents/sources";
import { useCloudQuery, useQueryCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { Badge, Button } from "../ui";

/** One kept version of a document: saved by someone, or automatically as it was edited. */
interface KeptVersion {
  version: number;
  createdAt?: number;
  automatic?: boolean;
  name?: string;
}

const readVersions = (answer: unknown): KeptVersion[] =>
  (Array.isArray(answer) ? answer : [])
    .filter((v): v is KeptVersion => !!v && typeof v === "object" && Number.isInteger((v as KeptVersion).version))
    .sort((a, b) => b.version - a.version);

function contentOf(snapshot: unknown): JSONContent | null {
  const content = snapshot && typeof snapshot === "object" ? (snapshot as { content?: unknown }).content : null;
  try {
    const json = typeof content === "string" ? JSON.parse(content) : content;
    return json && typeof json === "object" && (json as JSONContent).type === "doc" ? (json as JSONContent) : null;
  } catch {
    return null;
  }
}

export interface VersionHistoryProps {
  family: DocumentFamily;
  id: string;
  database: string;
  token?: string | null;
  /**
   * Puts a version's document into the open editor, where it syncs as an edit; false when
   * it does not fit there. None offers no restoring.
   */
  restore?(content: JSONContent): boolean;
}

/** The kept versions of a document, newest first, each restorable where the document is editable. */
export function VersionHistory({ family, id, database, token, restore }: VersionHistoryProps) {
  const query = useQueryCall();
  const notifier = useNotifier();
  const args = token ? { id, database, token } : { id, database };
  const latest = useCloudQuery<number | null>(`${family}:latestVersion`, args);
  const versions = readVersions(useCloudQuery<unknown>(`${family}:getVersions`, args));
  const [restoring, setRestoring] = useState<number | null>(null);

  const restoreVersion = async (version: number) => {
    if (!restore) return;
    setRestoring(version);
    try {
      const content = contentOf(await query(`${family}:getSnapshot`, { ...args, version }));
      if (!content || !restore(content)) throw new Error(`version ${version} of ${id} does not fit the editor`);
    } catch (error) {
      console.warn("[versions] restore failed", error);
      notifier.error({ id: `restore-${id}`, title: "Failed to restore version" });
    } finally {
      setRestoring(null);
    }
  };

  if (versions.length === 0)
    return (
      <section aria-label="Version history" className="text-sm text-muted-foreground">
        {typeof latest === "number" && latest > 0 ? `Version ${latest}` : "No versions yet"}
      </section>
    );
  return (
    <section aria-label="Version history" className="text-sm">
      <ul className="m-0 flex max-h-64 list-none flex-col overflow-y-auto p-0">
        {versions.map((v) => (
          <li key={v.version} data-version={v.version} className="flex min-h-9 min-w-0 items-center gap-3 border-b border-border last:border-b-0">
            <span dir="auto" className="min-w-0 truncate font-medium" title={v.name?.trim() || `Version ${v.version}`}>
              {v.name?.trim() || `Version ${v.version}`}
            </span>
            {typeof v.createdAt === "number" && (
              <time className="shrink-0 text-muted-foreground" dateTime={new Date(v.createdAt).toISOString()}>
                {new Date(v.createdAt).toLocaleString()}
              </time>
            )}
            {v.automatic && <Badge>Automatic</Badge>}
            {restore && (
              <Button size="sm" className="ml-auto" disabled={restoring !== null} onClick={() => void restoreVersion(v.version)}>
                Restore
              </Button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
