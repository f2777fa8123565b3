import { Editor, Extension, getSchema, type Extensions, type JSONContent } from "@tiptap/core";
import { Placeholder } from "@tiptap/extensions";
import type { Node as PmNode } from "@tiptap/pm/model";
import { EditorContent } from "@tiptap/react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { TriangleAlert } from "lucide-react";
import { useOptionalLocalData } from "../local/hooks";
import { ErrorState, Loading, SkeletonRows } from "../ui";
import { PlainTextPaste } from "./plainTextPaste";
import { extensionsFor, parseDocument, type DocumentKind } from "./schema";
import { createDocument, DocumentSync, readSnapshot, syncSourceFor, type DocumentFamily, type ReloadRecord, type StoredSnapshot, type SyncSource } from "./sync";

export const HALTED_MESSAGE = "This document uses content this version of Zentrova can't show, so editing is paused.";

export interface DocumentEditorProps {
  family: DocumentFamily;
  id: string;
  database?: string | null;
  /** A share token, passed with every sync call. */
  token?: string | null;
  kind: DocumentKind;
  /** The editor's extensions when the view adds node views; the same node and mark names as the kind's. */
  extensions?: Extensions;
  placeholder?: string;
  readOnly?: boolean;
  onEditor?(editor: Editor | null): void;
  /** What shows while the document does not exist yet; `create` stores it as version 1. */
  missing?(create: (content?: JSONContent) => Promise<void>): ReactNode;
  /** Where the document is synced, when not chosen by its database. */
  source?: SyncSource;
  className?: string;
}

/**
 * A read document: its version, whether it exists and fits the schema, and the document until the editor has
 * taken it (no copy of a large note's text stays behind in the page once it is in the editor).
 */
type Loaded = { key: string; version: number; exists: boolean; fits: boolean; doc: PmNode | null } | { key: string; error: unknown };

const EMPTY_DOCUMENT: JSONContent = { type: "doc", content: [{ type: "paragraph" }] };

/**
 * A versioned document in an editor, kept in step with the store. Nothing of
 * it is kept in web storage: reopening reads the store again.
 */
export function DocumentEditor(props: DocumentEditorProps) {
  const { family, id, database, token, kind, readOnly = false } = props;
  const local = useOptionalLocalData();
  const cloud = local?.cloud;
  const source = useMemo(() => {
    if (props.source) return props.source;
    if (!cloud) throw new Error("DocumentEditor needs the signed-in tree or a source");
    return syncSourceFor({ cloud, family, database, id, token });
  }, [props.source, cloud, family, database, id, token]);
  const extensions = useMemo(() => props.extensions ?? extensionsFor(kind), [props.extensions, kind]);
  const schema = useMemo(() => getSchema(extensions), [extensions]);

  const [generation, setGeneration] = useState(0);
  const reloads = useRef<{ id: string; record: ReloadRecord }>({ id, record: { last: -Infinity } });
  if (reloads.current.id !== id) reloads.current = { id, record: { last: -Infinity } };
  const key = `${id}\u0000${generation}`;
  const [loaded, setLoaded] = useState<Loaded | null>(null);

  useEffect(() => {
    let live = true;
    // Kept while this id and generation already hold one (a document just created).
    if (loaded?.key === key) return;
    readSnapshot(source, id).then(
      (snapshot) => live && setLoaded(opened(snapshot)),
      (error) => {
        console.warn(`[sync] snapshot read failed id=${id}`, error);
        if (live) setLoaded({ key, error });
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source, key]);

  // The stored document in the editor's schema; content that does not fit stops here, before any editor exists.
  const opened = (snapshot: StoredSnapshot): Loaded => {
    const doc = snapshot.content === null ? null : parseDocument(snapshot.content, schema);
    if (snapshot.content !== null && !doc) console.warn(`[sync] content does not match the schema id=${id}`);
    return { key, version: snapshot.version, exists: snapshot.content !== null, fits: doc !== null, doc };
  };
  const taken = useCallback(() => setLoaded((l) => (l && l.key === key && "doc" in l ? { ...l, doc: null } : l)), [key]);

  const create = useCallback(
    async (content: JSONContent = EMPTY_DOCUMENT) => {
      setLoaded(opened(await createDocument(source, id, content)));
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [source, id, key, schema],
  );

  const current = loaded?.key === key ? loaded : null;
  if (!current) return <DocumentLoading />;
  if ("error" in current)
    return (
      <ErrorState
        icon={<TriangleAlert />}
        title="Could not open this document."
        description={current.error instanceof Error && current.error.message ? current.error.message : String(current.error)}
        onRetry={() => setGeneration((g) => g + 1)}
      />
    );
  if (!current.exists) return <>{props.missing?.(create) ?? null}</>;
  if (!current.fits) return <HaltedNotice />;
  return (
    <SyncedEditor
      key={key}
      source={source}
      id={id}
      version={current.version}
      doc={current.doc}
      onTaken={taken}
      extensions={extensions}
      placeholder={props.placeholder}
      readOnly={readOnly}
      onEditor={props.onEditor}
      reloads={reloads.current.record}
      onReload={() => setGeneration((g) => g + 1)}
      className={props.className}
    />
  );
}

function HaltedNotice() {
  return (
    <p role="status" className="document-halted mb-4 flex items-start gap-2 rounded-md border border-warning/30 bg-warning/10 px-3 py-2 text-sm text-foreground">
      <TriangleAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-warning" />
      {HALTED_MESSAGE}
    </p>
  );
}

/** Lines in the shape of text while the document is read. */
function DocumentLoading() {
  return (
    <Loading>
      <div aria-busy="true" aria-label="Loading the document" className="flex flex-col gap-3 py-2">
        <SkeletonRows rows={5} className="p-0" />
      </div>
    </Loading>
  );
}

interface SyncedEditorProps {
  source: SyncSource;
  id: string;
  version: number;
  /** The document to start from; null once taken. */
  doc: PmNode | null;
  onTaken(): void;
  extensions: Extensions;
  placeholder?: string;
  readOnly: boolean;
  onEditor?(editor: Editor | null): void;
  reloads: ReloadRecord;
  onReload(): void;
  className?: string;
}

function SyncedEditor(props: SyncedEditorProps) {
  const [editor, setEditor] = useState<Editor | null>(null);
  const [halted, setHalted] = useState(false);
  const latest = useRef(props);
  latest.current = props;

  // The editor and its sync live exactly as long as this effect: a remount makes a new client.
  useEffect(() => {
    const { source, id, version, doc, extensions, placeholder, readOnly, reloads } = latest.current;
    if (!doc) return;
    const sync = new DocumentSync({
      source,
      id,
      version,
      reloads,
      onHalt: () => setHalted(true),
      onReload: () => latest.current.onReload(),
    });
    const syncExtension = Extension.create({ name: "documentSync", addProseMirrorPlugins: () => [sync.plugin] });
    const instance = new Editor({
      extensions: [...extensions, ...(placeholder ? [Placeholder.configure({ placeholder })] : []), PlainTextPaste, syncExtension],
      content: doc.toJSON(),
      editable: !readOnly,
      // The editable area is a text field: screen readers name it.
      editorProps: { attributes: { "aria-label": "Document text" } },
    });
    // The editor holds the document now: neither the content it started from nor the one read stays.
    instance.setOptions({ content: null });
    latest.current.onTaken();
    setEditor(instance);
    latest.current.onEditor?.(instance);
    return () => {
      sync.close();
      latest.current.onEditor?.(null);
      instance.destroy();
    };
  }, []);

  useEffect(() => {
    if (editor && !editor.isDestroyed) editor.setEditable(!props.readOnly && !halted);
  }, [editor, props.readOnly, halted]);

  return (
    <>
      {halted && <HaltedNotice />}
      {editor && <EditorContent editor={editor} className={props.className} />}
    </>
  );
}
