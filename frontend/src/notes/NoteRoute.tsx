import { useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { usePublishPageContext } from "../agents/pageContext";
import { isLocalId } from "../local/ids";
import { useCloudQuery, useCloudReachable, useMutationCall, useOptionalLocalData } from "../local/hooks";
import { libraryUrl, trashUrl } from "../navigation/urls";
import { useNotifier } from "../notify";
import { fallbackLabel, kindOfId } from "../records";
import { useSessionStatusStore } from "../session/status";
import { FileQuestion } from "lucide-react";
import { Button, Loading, Truncate } from "../ui";
import { NoNoteYet, NoteEditor } from "./NoteEditor";

interface ValueRow {
  _id: string;
  database?: string;
  record?: string;
  attribute?: string;
}

interface DatabaseRow {
  _id: string;
  name?: string;
  metadata?: { local?: boolean };
}

function NotFound() {
  const navigate = useNavigate();
  const signedIn = useSessionStatusStore((s) => s.status === "signedIn");
  return (
    <main data-page-window role="alert" className="flex h-full min-w-0 flex-col items-center justify-center overflow-auto p-8">
      <div className="flex max-w-md flex-col items-center gap-2 text-center">
        <div className="mb-1 flex size-11 items-center justify-center rounded-xl border border-border bg-surface text-muted-foreground">
          <FileQuestion aria-hidden className="size-5" />
        </div>
        <h1 className="m-0">Note not found</h1>
        <p className="m-0 text-sm text-muted-foreground">The note does not exist or you don't have access to it.</p>
        <div className="mt-3 flex flex-wrap justify-center gap-2">
          <Button variant="primary" onClick={() => navigate(signedIn ? libraryUrl() : "/")}>
            {signedIn ? "Go to library" : "Go to home"}
          </Button>
          <Button onClick={() => navigate(trashUrl())}>Open trash</Button>
          <Button variant="ghost" onClick={() => window.location.reload()}>
            Refresh page
          </Button>
        </div>
      </div>
    </main>
  );
}

/** `/note/:note`: the note attached to a record's note attribute. */
export function NoteRoute() {
  const { note = "" } = useParams();
  const data = useOptionalLocalData();
  if (!data || note === "") return <NotFound />;
  return <NoteOfValue key={note} note={note} />;
}

function NoteOfValue({ note }: { note: string }) {
  const value = useCloudQuery<ValueRow | null>("values:get", { value: note });
  if (value === undefined)
    return (
      <main data-page-window aria-busy="true" className="h-full">
        <Loading label="Loading the note…" />
      </main>
    );
  if (value === null || typeof value.database !== "string" || typeof value.record !== "string") return <NotFound />;
  return <NoteBody note={note} value={value as Required<ValueRow>} />;
}

function NoteBody({ note, value }: { note: string; value: Required<ValueRow> }) {
  const [params] = useSearchParams();
  const token = params.get("token");
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const database = useCloudQuery<DatabaseRow | null>("databases:get", { database: value.database });
  const kind = kindOfId(value.record);
  const attributes = useCloudQuery<{ _id: string; name?: string }[] | null>("attributes:getManyByDatabaseAndObject", { database: value.database, object: kind });
  const product = useCloudQuery<{ name?: string } | null>("products:get", kind === "product" ? { product: value.record, database: value.database } : "skip");
  const reachable = useCloudReachable();
  const [generation, setGeneration] = useState(0);

  const attributeName = (Array.isArray(attributes) ? attributes : []).find((a) => a._id === value.attribute)?.name ?? "";
  const recordLabel = kind === "product" ? (product?.name && product.name.trim() !== "" ? product.name : fallbackLabel("product", value.record)) : fallbackLabel(kind, value.record);
  const local = isLocalId(value.database) || database?.metadata?.local === true;
  const editable = local || reachable;

  usePublishPageContext({ kind: "note", database: value.database, note, record: value.record, title: attributeName });

  const create = async () => {
    try {
      await mutate("notes:insert", { database: value.database, record: value.record, attribute: value.attribute, ...(token ? { token } : {}) });
      setGeneration((g) => g + 1);
    } catch (error) {
      notifier.error({ id: `note-create-${note}`, title: "Failed to create note", description: error instanceof Error ? error.message : undefined });
    }
  };

  return (
    <main data-page-window className="h-full min-w-0 overflow-auto">
      <div className="mx-auto w-full max-w-4xl px-8 pt-8">
        <header className="mx-auto mb-4 min-w-0 max-w-[72ch]">
          <Truncate as="p" text={recordLabel} className="m-0 text-sm font-medium text-muted-foreground" />
          <h1 dir="auto" className="m-0 mt-1 text-2xl break-words">
            {attributeName || "Note"}
          </h1>
        </header>
      <NoteEditor
        key={generation}
        id={note}
        database={value.database}
        token={token}
        readOnly={!editable}
        missing={() => <NoNoteYet editable={editable} create={create} />}
      />
      </div>
    </main>
  );
}
