import { Extension, type Editor, type Extensions, type JSONContent } from "@tiptap/core";
import { Plugin } from "@tiptap/pm/state";
import { useEditorState } from "@tiptap/react";
import { Bold, ChartColumn, Code, Heading1, Heading2, Heading3, History, Minus, Quote, SquareCode, Table2, Upload, Italic, List, ListChecks, ListOrdered, NotebookPen, Presentation as Presentation2, Sparkles, Strikethrough } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { openPrompted, passagePrompt } from "../agents/windows/prompts";
import { DocumentEditor } from "../documents/DocumentEditor";
import { noteExtensions } from "../documents/schema";
import type { DocumentFamily } from "../documents/sources";
import { useNotifier } from "../notify";
import { canonicalPublicationNumber, isPublicationNumber } from "../records";
import { Button, Card, CardBody, Dialog, DialogContent, DialogTitle, EmptyState, IconButton, Input, Tooltip } from "../ui";
import { InsertMenu, slashMenu, type InsertItem, type InsertMenuOpen } from "./InsertMenu";
import { mediaViews } from "./media";
import { Presentation } from "./Presentation";
import { VersionHistory } from "./VersionHistory";
import { insertAtCaret, UPLOAD_FAILURE_LOG, UPLOAD_ITEMS, uploadMedia, useFileChooser, type UploadKind } from "./uploads";

// "/patent/EP1234567", alone or at the end of an address of ours.
const PATENT_LINK = /^(?:[a-z][a-z0-9+.-]*:\/\/[^/\s]*)?\/patent\/([A-Za-z0-9-]+)\/?(?:[?#]\S*)?$/;

/** The patent a pasted text links to, or null. */
export function pastedPatent(text: string): string | null {
  const match = PATENT_LINK.exec(text.trim());
  if (!match) return null;
  const number = canonicalPublicationNumber(match[1]);
  return isPublicationNumber(number) ? number : null;
}

const patentCitation = (number: string): JSONContent => ({ type: "citation", attrs: { kind: "patent", id: number, label: number, cite: null } });

/** Pasting a patent link inserts a citation of that patent instead of the link's text. */
const patentPaste = Extension.create({
  name: "patentPaste",
  addProseMirrorPlugins() {
    const editor = this.editor;
    return [
      new Plugin({
        props: {
          handlePaste: (_view, event) => {
            const number = pastedPatent(event.clipboardData?.getData("text/plain") ?? "");
            if (number === null) return false;
            editor.chain().focus().insertContent([patentCitation(number), { type: "text", text: " " }]).run();
            return true;
          },
        },
      }),
    ];
  },
});

function structureItems(): InsertItem[] {
  const item = (label: string, icon: ReactNode, run: (e: Editor) => void): InsertItem => ({ section: "Structure", label, icon, run: (e) => run(e) });
  return [
    item("Heading 1", <Heading1 />, (e) => e.chain().focus().toggleHeading({ level: 1 }).run()),
    item("Heading 2", <Heading2 />, (e) => e.chain().focus().toggleHeading({ level: 2 }).run()),
    item("Heading 3", <Heading3 />, (e) => e.chain().focus().toggleHeading({ level: 3 }).run()),
    item("Bullet list", <List />, (e) => e.chain().focus().toggleBulletList().run()),
    item("Ordered list", <ListOrdered />, (e) => e.chain().focus().toggleOrderedList().run()),
    item("Task list", <ListChecks />, (e) => e.chain().focus().toggleTaskList().run()),
    item("Code block", <SquareCode />, (e) => e.chain().focus().toggleCodeBlock().run()),
    item("Divider", <Minus />, (e) => e.chain().focus().setHorizontalRule().run()),
  ];
}

export interface NoteEditorProps {
  /** The note's document id. */
  id: string;
  database: string;
  token?: string | null;
  readOnly: boolean;
  placeholder?: string;
  /** The title a presentation shows; none offers no presentation. */
  presentAs?: string;
  /** What shows while the note has no document. */
  missing?(create: (content?: JSONContent) => Promise<void>): ReactNode;
  header?: ReactNode;
  /** Shown above the text, at its measure. */
  title?: ReactNode;
  /** The family of documents it is one of; notes unless it describes a product. */
  family?: DocumentFamily;
  /** Further node views over the note nodes (a stable function: the editor is built once per result). */
  views?(extensions: Extensions): Extensions;
  /** The insert menu's entries from the note's own; the note's when none. */
  items?(base: InsertItem[]): InsertItem[];
  /** Whether the toolbar offers the version history; a page that shows it elsewhere says no. */
  history?: boolean;
  onEditor?(editor: Editor | null): void;
  /** Offers "Ask" on a selected passage: the database's agent windows show beside this editor. */
  ask?: boolean;
}

/** A note's editor with its insert menu, uploads, patent links and, for note pages, slides. */
export function NoteEditor({ id, database, token, readOnly, placeholder = "Write a note...", presentAs, missing, header, title, family = "notes", views, items: extend, history: offersHistory = true, onEditor, ask = false }: NoteEditorProps) {
  const notifier = useNotifier();
  const [editor, setEditor] = useState<Editor | null>(null);
  const [menu, setMenu] = useState<InsertMenuOpen>(null);
  const [citing, setCiting] = useState(false);
  const [presenting, setPresenting] = useState(false);
  const [history, setHistory] = useState(false);
  const passage = useSelectedPassage(ask ? editor : null);
  const extensions = useMemo<Extensions>(() => {
    const media = mediaViews(noteExtensions(), database);
    return [...(views ? views(media) : media), patentPaste, slashMenu(() => setMenu("caret"))];
  }, [database, views]);
  const takeEditor = useCallback(
    (next: Editor | null) => {
      setEditor(next);
      onEditor?.(next);
    },
    [onEditor],
  );

  // The editor as it is when an upload ends, which may be long after it began.
  const current = useRef<Editor | null>(null);
  current.current = editor;
  // One upload after the other, so several files chosen together land in the order they were chosen.
  const uploads = useRef<Promise<void>>(Promise.resolve());
  const uploadOne = async (kind: UploadKind, file: File) => {
    try {
      const stored = await uploadMedia(database, kind, file);
      const target = current.current;
      if (!target || target.isDestroyed) return;
      const node =
        kind === "image"
          ? { type: "image", attrs: { key: stored.key, src: stored.url || null, alt: stored.name, title: stored.name } }
          : kind === "file"
            ? { type: "file", attrs: { key: stored.key, name: stored.name, mime: stored.mime, size: stored.size } }
            : { type: "stlModel", attrs: { key: stored.key, name: stored.name, preview: stored.preview?.key ?? null, size: stored.size } };
      insertAtCaret(target, node);
    } catch (error) {
      console.warn(UPLOAD_FAILURE_LOG[kind], error);
      notifier.error({ id: `upload-${Date.now()}`, title: "Upload failed" });
    }
  };
  const onFile = (kind: UploadKind, file: File) => {
    uploads.current = uploads.current.then(() => uploadOne(kind, file));
  };
  const chooser = useFileChooser(onFile);

  const base: InsertItem[] = [
    ...structureItems(),
    { section: "Charts", label: "Chart", icon: <ChartColumn />, run: (e) => void e.chain().focus().insertContent({ type: "chart", attrs: { database } }).run() },
    { section: "Citations", label: "Cite a patent", icon: <Quote />, run: () => setCiting(true) },
    { section: "Tables", label: "Patent table", icon: <Table2 />, run: (e) => void e.chain().focus().insertContent({ type: "patentTable" }).run() },
    { section: "Tables", label: "Product table", icon: <Table2 />, run: (e) => void e.chain().focus().insertContent({ type: "productTable" }).run() },
    ...UPLOAD_ITEMS.map((u) => ({ section: "Uploads", label: u.label, icon: <Upload />, run: () => chooser.choose(u.kind) })),
  ];
  const items = extend ? extend(base) : base;
  // A document not made yet, with no history to offer, has nothing for the bar to hold: no empty band above it.
  const toolbarEmpty = !header && !editor && !offersHistory;

  return (
    <div className="flex min-w-0 flex-col">
      {/* An opaque bar, not a blurred see-through one: a backdrop filter over the text has every frame of typing
          redraw what lies beneath it, which a long note pays for at each key. */}
      <div
        role="toolbar"
        hidden={toolbarEmpty}
        aria-label={family === "products" ? "Description" : "Note"}
        className="sticky top-0 z-10 -mx-2 mb-4 flex min-h-10 flex-wrap items-center gap-1 border-b border-border bg-background px-2 py-1"
      >
        {header}
        {!readOnly && editor && (
          <>
            <FormatButtons editor={editor} />
            <ToolbarDivider />
            <InsertMenu editor={editor} items={items} open={menu} onOpenChange={setMenu} />
          </>
        )}
        <div className="ml-auto flex items-center gap-1">
          {passage !== "" && (
            <Tooltip content="Ask an agent about the selected passage">
              <Button variant="secondary" size="sm" onClick={() => openPrompted(database, passagePrompt(passage))}>
                <Sparkles aria-hidden />
                Ask
              </Button>
            </Tooltip>
          )}
          {offersHistory && <IconButton size="sm" label="Version history" icon={<History />} aria-expanded={history} aria-pressed={history} className="aria-pressed:bg-selected aria-pressed:text-selected-foreground" onClick={() => setHistory((h) => !h)} />}
          {presentAs !== undefined && editor && <IconButton size="sm" label="Present" icon={<Presentation2 />} onClick={() => setPresenting(true)} />}
        </div>
      </div>
      {history && offersHistory && (
        <Card className="mb-4">
          <CardBody className="py-3">
            <VersionHistory family={family} id={id} database={database} token={token} />
          </CardBody>
        </Card>
      )}
      {citing && editor && <CitePatent onClose={() => setCiting(false)} onCite={(n) => void editor.chain().focus().insertContent(patentCitation(n)).run()} />}
      {chooser.input}
      {title && <div className="mx-auto mb-2 w-full min-w-0 max-w-[72ch] text-lg">{title}</div>}
      <DocumentEditor
        family={family}
        id={id}
        database={database}
        token={token}
        kind="note"
        extensions={extensions}
        placeholder={placeholder}
        readOnly={readOnly}
        onEditor={takeEditor}
        missing={missing}
        className="prose-doc mx-auto w-full max-w-[72ch] pb-24"
      />
      {presenting && editor && <Presentation title={presentAs ?? ""} doc={editor.getJSON()} extensions={extensions} onExit={() => setPresenting(false)} />}
    </div>
  );
}

function ToolbarDivider() {
  return <div aria-hidden className="mx-1 h-5 w-px bg-border" />;
}

const PRESSED = "aria-pressed:bg-selected aria-pressed:text-selected-foreground";

/** The marks and blocks a writer reaches for most, each showing whether the selection has it. */
function FormatButtons({ editor }: { editor: Editor }) {
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: e.isActive("bold"),
      italic: e.isActive("italic"),
      strike: e.isActive("strike"),
      code: e.isActive("code"),
      h1: e.isActive("heading", { level: 1 }),
      h2: e.isActive("heading", { level: 2 }),
      bullet: e.isActive("bulletList"),
      ordered: e.isActive("orderedList"),
      task: e.isActive("taskList"),
    }),
  });
  const button = (label: string, icon: ReactNode, on: boolean, run: () => void) => (
    <IconButton key={label} size="sm" label={label} icon={icon} aria-pressed={on} className={PRESSED} onClick={run} />
  );
  const chain = () => editor.chain().focus();
  return (
    <>
      <div role="group" aria-label="Text" className="flex items-center gap-0.5">
        {button("Bold", <Bold />, active.bold, () => chain().toggleBold().run())}
        {button("Italic", <Italic />, active.italic, () => chain().toggleItalic().run())}
        {button("Strikethrough", <Strikethrough />, active.strike, () => chain().toggleStrike().run())}
        {button("Inline code", <Code />, active.code, () => chain().toggleCode().run())}
      </div>
      <ToolbarDivider />
      <div role="group" aria-label="Blocks" className="flex items-center gap-0.5">
        {button("Heading 1", <Heading1 />, active.h1, () => chain().toggleHeading({ level: 1 }).run())}
        {button("Heading 2", <Heading2 />, active.h2, () => chain().toggleHeading({ level: 2 }).run())}
        {button("Bullet list", <List />, active.bullet, () => chain().toggleBulletList().run())}
        {button("Ordered list", <ListOrdered />, active.ordered, () => chain().toggleOrderedList().run())}
        {button("Task list", <ListChecks />, active.task, () => chain().toggleTaskList().run())}
      </div>
    </>
  );
}

/** The text of the editor's selection, "" when nothing is selected. */
function useSelectedPassage(editor: Editor | null): string {
  const [passage, setPassage] = useState("");
  useEffect(() => {
    if (!editor) return setPassage("");
    const read = () => {
      const { from, to, empty } = editor.state.selection;
      // A citation or other atom reads as its label.
      setPassage(empty ? "" : editor.state.doc.textBetween(from, to, "\n", (node) => (typeof node.attrs.label === "string" ? node.attrs.label : " ")).trim());
    };
    read();
    // Every transaction, as remote steps may change the selected text without moving the selection.
    editor.on("transaction", read);
    return () => void editor.off("transaction", read);
  }, [editor]);
  return passage;
}

function CitePatent({ onCite, onClose }: { onCite(number: string): void; onClose(): void }) {
  const [text, setText] = useState("");
  const number = canonicalPublicationNumber(text);
  const valid = isPublicationNumber(number);
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent aria-describedby={undefined}>
        <DialogTitle>Cite a patent</DialogTitle>
        <form
          aria-label="Cite a patent"
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (!valid) return;
            onClose();
            onCite(number);
          }}
        >
          <Input aria-label="Publication number" placeholder="EP1234567" autoFocus value={text} onChange={(e) => setText(e.currentTarget.value)} className="flex-1" />
          <Button type="submit" variant="primary" disabled={!valid}>
            Cite
          </Button>
        </form>
      </DialogContent>
    </Dialog>
  );
}

/** What a note view shows before its document exists: an offer to start it where the note may be edited. */
export function NoNoteYet({ editable, create }: { editable: boolean; create: () => Promise<void> | void }) {
  const [start, starting] = useSingleFlight(create);
  return (
    <EmptyState
      icon={<NotebookPen />}
      title="No note yet."
      description={editable ? "Write down findings, link patents with /, and add tables and charts as you go." : undefined}
      action={
        editable && (
          <Button variant="primary" disabled={starting} onClick={() => void start()}>
            Start writing
          </Button>
        )
      }
    />
  );
}
