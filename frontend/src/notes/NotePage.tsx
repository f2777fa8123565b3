import { usePublishPageContext } from "../agents/pageContext";
import type { PageViewProps } from "../workspace/pageViews";
import { NoNoteYet, NoteEditor } from "./NoteEditor";

/** A note page of a database: its document is keyed by the page, and it can be shown as slides. */
export function NotePage({ databaseId, page, readOnly }: PageViewProps) {
  usePublishPageContext({ kind: "note", page: page._id, title: page.name });
  return (
    <div className="mx-auto w-full min-w-0 max-w-4xl px-8 pt-6">
      <NoteEditor
        id={page._id}
        database={databaseId}
        readOnly={readOnly}
        presentAs={page.name}
        title={
          <h2 dir="auto" className="m-0 text-3xl leading-tight font-bold tracking-tight break-words">
            {page.name || "Untitled note"}
          </h2>
        }
        ask
        missing={(create) => <NoNoteYet editable={!readOnly} create={create} />}
      />
    </div>
  );
}
