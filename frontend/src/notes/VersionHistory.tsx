import type { DocumentFamily } from "../documents/sources";
import { useCloudQuery } from "../local/hooks";

/** The stored versions of a document: how far its history runs. */
export function VersionHistory({ family, id, database }: { family: DocumentFamily; id: string; database: string }) {
  const version = useCloudQuery<number | null>(`${family}:latestVersion`, { id, database });
  return (
    <section aria-label="Version history" style={{ fontSize: 13, color: "#555" }}>
      {typeof version === "number" && version > 0 ? `Version ${version}` : "No versions yet"}
    </section>
  );
}
