import { useState } from "react";
import { useCloudQuery } from "../../local/hooks";
import { NoteEditor } from "../../notes/NoteEditor";
import { isPlainObject } from "../messages/text";
import { mappingView, recordView } from "../../workspace/pageViews";

/** What a `show` result asks the window to show, read-only. */
export type Shown =
  | { view: "note"; database: string; note: string; title?: string }
  | { view: "record"; database: string; object: string; id: string; clause?: { clause: string; heading?: string }; title?: string }
  | { view: "mapping"; database: string; patent: string; target: string; claim?: number; title?: string }
  | { view: "other"; database: string; kind: string; title?: string };

export const MAPPING_TEXTS = { loading: "Loading mapping…", failed: "Mapping unavailable.", none: "No mapping yet." } as const;

const str = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : undefined);

/** "<clause>|<heading>" names a clause with its heading. */
export function splitClause(value: string): { clause: string; heading?: string } | undefined {
  const bar = value.indexOf("|");
  const clause = (bar < 0 ? value : value.slice(0, bar)).trim();
  const heading = bar < 0 ? "" : value.slice(bar + 1).trim();
  if (clause === "") return undefined;
  return heading === "" ? { clause } : { clause, heading };
}

export function readShown(output: unknown): Shown | null {
  const s = isPlainObject(output) && isPlainObject(output.shown) ? output.shown : null;
  const database = s && str(s.database);
  if (!s || !database || typeof s.view !== "string") return null;
  const title = str(s.title);
  if (s.view === "note") {
    const note = str(s.note) ?? str(s.page);
    return note ? { view: "note", database, note, title } : null;
  }
  if (s.view === "mapping") {
    const patent = str(s.patent);
    const target = str(s.target);
    return patent && target ? { view: "mapping", database, patent, target, claim: typeof s.claim === "number" ? s.claim : undefined, title } : null;
  }
  if (s.view === "record") {
    const object = str(s.object);
    const id = str(s.id) ?? str(s.record) ?? (object === "patent" ? str(s.patent) : undefined);
    if (!object || !id) return null;
    const clause = object === "standard" && str(s.clause) ? splitClause(s.clause as string) : undefined;
    return { view: "record", database, object, id, clause, title };
  }
  return { view: "other", database, kind: s.view, title };
}

interface ClaimValue {
  claim?: number;
  value?: { score?: unknown };
}

const percent = (score: unknown) => (typeof score === "number" && Number.isFinite(score) ? ` · ${Math.round(score * 100)}%` : "");

function ShownMapping({ database, patent, target, claim }: { database: string; patent: string; target: string; claim?: number }) {
  const values = useCloudQuery<ClaimValue[] | null>("mappings:getMany", { database, patent: patent.toUpperCase(), target });
  const claims = (Array.isArray(values) ? values : []).filter((v): v is ClaimValue & { claim: number } => typeof v?.claim === "number").sort((a, b) => a.claim - b.claim);
  const [picked, setPicked] = useState<number | undefined>(undefined);
  if (values === undefined) return <p aria-busy="true">{MAPPING_TEXTS.loading}</p>;
  if (!Array.isArray(values)) return <p role="alert">{MAPPING_TEXTS.failed}</p>;
  if (claims.length === 0) return <p>{MAPPING_TEXTS.none}</p>;
  const shown = picked ?? (claims.some((c) => c.claim === claim) ? claim! : claims[0].claim);
  const Chart = mappingView();
  return (
    <div data-shown-mapping>
      {claims.length > 1 && (
        <div role="toolbar" aria-label="Claims">
          {claims.map((c) => (
            <button key={c.claim} type="button" aria-pressed={c.claim === shown} onClick={() => setPicked(c.claim)}>
              {`Claim ${c.claim}${percent(c.value?.score)}`}
            </button>
          ))}
        </div>
      )}
      {Chart && <Chart key={shown} databaseId={database} patent={patent} target={target} claim={shown} readOnly />}
    </div>
  );
}

/** A read-only view an agent put in its reply. */
export function ShownView({ shown }: { shown: Shown }) {
  if (shown.view === "mapping") return <ShownMapping {...shown} />;
  if (shown.view === "note") return <NoteEditor id={shown.note} database={shown.database} readOnly />;
  if (shown.view === "record") {
    const View = recordView(shown.object);
    return (
      <div data-shown-record={shown.object}>
        {shown.clause && <p>{shown.clause.heading ? `Clause ${shown.clause.clause}: ${shown.clause.heading}` : `Clause ${shown.clause.clause}`}</p>}
        {View ? <View databaseId={shown.database} id={shown.id} readOnly /> : <p>{shown.title ?? shown.id}</p>}
      </div>
    );
  }
  return <p>{shown.title ?? shown.kind}</p>;
}
