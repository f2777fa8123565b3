import { useSingleFlight } from "../actions/singleFlight";
import { failureText } from "../failures";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ChevronRight, Database, Folder, FolderOpen, MoreHorizontal, Plus, Search, TriangleAlert } from "lucide-react";
import { DndContext, PointerSensor, useDraggable, useDroppable, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { useLocation, useNavigate } from "react-router";
import { isLocalId } from "../local/ids";
import { libraryActions } from "../local/libraryActions";
import type { StepCount } from "../local/storeClient";
import { useCloudQuery, useCloudQueryState, useCloudUnreachable, useMutationCall, useOptionalLocalData, useQueryCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { usePlatform } from "../platform";
import { databaseIdFromSegment, databaseUrl, startUrl } from "../navigation/urls";
import { usePoliciesStore } from "../settings/policies";
import { deleteFromLibrary } from "./deletes";
import {
  canDrop,
  dropIntentAt,
  fittingChips,
  flattenLibrary,
  highestPermission,
  isRecent,
  LIBRARY_COLUMNS,
  searchLibrary,
  tagChips,
  type DropIntent,
  type LibraryDatabase,
  type LibraryFolder,
  type LibraryTag,
  type Row,
  type Sorting,
} from "./model";
import { installedSharePanel, type SharePanel, type ShareTarget } from "./share";
import { databaseDeleteText, folderDeleteText } from "./texts";
import { firstViewShown } from "../startup/firstView";
import { FailedView } from "../session/Reconnecting";
import { Button, ConfirmDialog, EmptyState, ErrorState, IconButton, Loading, Menu as UiMenu, MenuContent, MenuItem, MenuSub, MenuSubContent, MenuSubTrigger, MenuTrigger, ProgressPanel, SkeletonRows, useDelayed } from "../ui";

interface Library {
  items?: { type: string; id: string }[];
  settings?: { explorer?: Explorer };
}
interface Explorer {
  columns?: string[];
  sorting?: Sorting | null;
}

const DEFAULT_COLUMNS = LIBRARY_COLUMNS.map((c) => c.id);
const NOT_APPLICABLE = "—";
const CHIP_GAP = 8;
const chipWidth = (tag: LibraryTag) => 24 + 7 * [...(tag.name ?? "")].length + CHIP_GAP;

const messageOf = (error: unknown, fallback: string) => failureText(error, fallback, "[library]");
const CHIP =
  "inline-flex h-7 max-w-60 shrink-0 items-center truncate rounded-full border border-border px-3 text-xs font-medium text-muted-foreground hover:bg-accent hover:text-foreground aria-pressed:border-transparent aria-pressed:bg-selected aria-pressed:text-selected-foreground";
const TH = "sticky top-0 z-[1] h-9 border-b border-border bg-surface px-3 text-start text-xs font-medium whitespace-nowrap text-muted-foreground";
const TD = "h-10 overflow-hidden border-b border-border px-3 align-middle";
const formatDate = (ms: unknown) => (typeof ms === "number" ? new Date(ms).toLocaleDateString() : "");

/** A menu of the library: "New" beside the title, or a row's actions. Closing is the menu's own on a choice; `close` stays for the callers' sake. */
function Menu({ label, children }: { label: string; children: (close: () => void) => ReactNode }) {
  const isNew = label === "New";
  return (
    <UiMenu>
      <MenuTrigger asChild>
        {isNew ? (
          <Button variant="primary" aria-label={label}>
            <Plus aria-hidden />
            New
          </Button>
        ) : (
          <IconButton size="sm" variant="subtle" label={label} noTooltip icon={<MoreHorizontal />} className="aria-expanded:bg-accent" />
        )}
      </MenuTrigger>
      <MenuContent align="end" aria-label={label} className="w-52">
        {children(() => {})}
      </MenuContent>
    </UiMenu>
  );
}

function Item({ onSelect, children }: { onSelect(): void; children: ReactNode }) {
  return <MenuItem onSelect={onSelect}>{children}</MenuItem>;
}

/** A row that can be dragged onto another: beside it, or into it when it is a folder. */
function LibraryRow({ row, draggable, children }: { row: Row; draggable: boolean; children: ReactNode }) {
  const id = `${row.type}:${row.id}`;
  const drag = useDraggable({ id, data: row, disabled: !draggable });
  const dropTarget = useDroppable({ id, data: row, disabled: !draggable });
  const ref = (node: HTMLTableRowElement | null) => {
    drag.setNodeRef(node);
    dropTarget.setNodeRef(node);
  };
  const style = drag.transform ? { transform: `translate(${drag.transform.x}px, ${drag.transform.y}px)`, opacity: 0.7 } : undefined;
  return (
    <tr ref={ref} data-row={row.type} data-drop-over={dropTarget.isOver || undefined} className="hover:bg-accent/40 data-[drop-over]:bg-selected" style={style} {...drag.attributes} {...drag.listeners} tabIndex={undefined} role={undefined}>
      {children}
    </tr>
  );
}

interface Pending {
  kind: "database" | "folder";
  id: string;
  name: string | undefined;
  local: boolean;
  permanent: boolean;
  apps: string[];
}

/** The library's frame while its lists load, or outside the signed-in tree where there are none. */
function LibraryFrame() {
  return (
    <main data-page-window aria-busy="true" className="flex flex-col gap-4 px-8 py-6">
      <h1 className="m-0">Library</h1>
      <Loading>
        <SkeletonRows rows={8} className="p-0" />
      </Loading>
    </main>
  );
}

export const CLOUD_UNREACHABLE = "The cloud could not be reached. Showing what is on this computer.";

/** What an archive import's step is doing, for its bar. */
export function importStepText(step: StepCount | null): string {
  if (!step || step.step === "reading") return "Reading the archive";
  if (step.step === "files") return "Adding the files";
  if (step.step === "done") return "Opening the database";
  return `Adding the ${step.step}`;
}

/**
 * An archive import under way, with its steps once the back end reports them. The import starts when a file is
 * chosen, so until its first step the bar waits while the file dialog has the focus.
 */
function ImportProgress({ step }: { step: StepCount | null }) {
  const shown = useDelayed();
  const [dialogOpen, setDialogOpen] = useState(false);
  useEffect(() => {
    const blur = () => setDialogOpen(true);
    const focus = () => setDialogOpen(false);
    window.addEventListener("blur", blur);
    window.addEventListener("focus", focus);
    return () => {
      window.removeEventListener("blur", blur);
      window.removeEventListener("focus", focus);
    };
  }, []);
  if (!shown || (dialogOpen && !step)) return null;
  const percent = step && step.total > 0 ? Math.round((100 * step.done) / step.total) : undefined;
  return <ProgressPanel className="max-w-xl" title="Importing database…" detail={importStepText(step)} percent={percent} />;
}

/**
 * Marks when the library's lists first show, once a page, for timing how soon the window is of use, and lets
 * the work that waits for the first view begin. Effects run once the frame that shows them is painted.
 */
function ShownMark() {
  useEffect(() => {
    if (performance.getEntriesByName("zentrova:library-shown").length === 0) performance.mark("zentrova:library-shown");
    firstViewShown();
  }, []);
  return null;
}

function CloudNotice() {
  return <p role="status">{CLOUD_UNREACHABLE}</p>;
}

export function LibraryView(props: { sharePanel?: SharePanel | null; now?: () => number }) {
  return useOptionalLocalData() ? <Library {...props} /> : <LibraryFrame />;
}

/** The library: folders and databases in the user's order, with filters, search, menus and deletion. */
function Library({ sharePanel, now = Date.now }: { sharePanel?: SharePanel | null; now?: () => number }) {
  const Share = sharePanel === undefined ? installedSharePanel() : sharePanel;
  const platform = usePlatform();
  const notifier = useNotifier();
  const mutate = useMutationCall();
  const query = useQueryCall();
  const navigate = useNavigate();
  const location = useLocation();
  const unreachable = useCloudUnreachable();
  const libraryState = useCloudQueryState<Library | null>("libraries:get");
  const { value: databases, cloudFailed: listFailed, error: listError, retry: retryList } = useCloudQueryState<LibraryDatabase[] | null>("databases:getMany");
  // Without the cloud the library is this computer's databases in their own order.
  const libraryAway = libraryState.value === undefined && (libraryState.cloudFailed || unreachable);
  const library = libraryAway ? null : libraryState.value;
  const cloudFailed = listFailed || libraryAway;
  const folders = useCloudQuery<LibraryFolder[] | null>("folders:getMany") ?? [];
  const tags = useCloudQuery<LibraryTag[] | null>("tags:getMany") ?? [];
  const pinRows = useCloudQuery<{ database: string }[] | null>("pins:getMany");
  const user = useCloudQuery<{ _id?: string } | null>("user:get");
  const localStorageMode = usePoliciesStore((s) => s.policies.localStorageMode);

  const [search, setSearch] = useState("");
  const [recent, setRecent] = useState(false);
  const [selectedTags, setSelectedTags] = useState<ReadonlySet<string>>(new Set());
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [explorerOverride, setExplorerOverride] = useState<{ base: unknown; value: Explorer } | null>(null);
  const [pinOverride, setPinOverride] = useState<{ base: unknown; value: Set<string> } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [sharing, setSharing] = useState<ShareTarget | null>(null);
  const [importing, setImporting] = useState(false);
  const [importStep, setImportStep] = useState<StepCount | null>(null);
  const chipBar = useRef<HTMLDivElement>(null);
  // A click on a row's name or menu must not start a drag.
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 6 } }));

  const storedExplorer = library?.settings?.explorer;
  const explorer: Explorer = explorerOverride && explorerOverride.base === storedExplorer ? explorerOverride.value : (storedExplorer ?? {});
  const columns = (explorer.columns ?? DEFAULT_COLUMNS).filter((id) => LIBRARY_COLUMNS.some((c) => c.id === id));
  const sorting = explorer.sorting ?? null;
  const pins = pinOverride && pinOverride.base === pinRows ? pinOverride.value : new Set((pinRows ?? []).map((p) => p.database));

  const all = databases ?? [];
  const byId = useMemo(() => new Map(all.map((d) => [d._id, d])), [all]);
  const folderById = new Map(folders.map((f) => [f._id, f]));
  const tagsOf = (id: string) => tags.filter((t) => (t.databases ?? []).includes(id));

  const filtering = recent || selectedTags.size > 0 || search.trim() !== "";
  const filter = useMemo(() => {
    if (!filtering) return null;
    const at = now();
    const found = search.trim() !== "" ? searchLibrary(search, folders, all, tags) : null;
    const shown = all.filter(
      (d) =>
        (!recent || isRecent(d, at)) &&
        [...selectedTags].every((t) => tags.find((tag) => tag._id === t)?.databases?.includes(d._id)) &&
        (!found || found.matchedDatabases.has(d._id)),
    );
    return { databases: new Set(shown.map((d) => d._id)), folders: found?.matchedFolders ?? new Set<string>() };
  }, [filtering, search, recent, selectedTags, folders, all, tags, now]);

  // Creating runs once per click however fast the clicks come.
  const [newDatabaseIn, creatingDatabase] = useSingleFlight((folder: string) => createDatabaseIn(folder));
  const [createFolder] = useSingleFlight(() => makeFolder());
  if (databases === undefined && listError !== null)
    return (
      <main data-page-window className="flex flex-col gap-4 px-8 py-6">
        <h1 className="m-0">Library</h1>
        <FailedView error={listError} retry={retryList}>
          <ErrorState icon={<TriangleAlert />} title="The library could not be loaded." description={listError} onRetry={retryList} />
        </FailedView>
      </main>
    );
  if (databases === undefined || library === undefined) return <LibraryFrame />;

  const saveExplorer = (value: Explorer) => {
    setExplorerOverride({ base: storedExplorer, value });
    mutate("libraries:updateSettings", { settings: { explorer: value } }).catch((error) => {
      setExplorerOverride(null);
      notifier.error({ id: "library-settings", title: messageOf(error, "Failed to save the library settings") });
    });
  };

  const rows = flattenLibrary({
    items: library?.items ?? [],
    folders,
    databases: all,
    expanded: filtering ? new Set([...expanded, ...folders.map((f) => f._id)]) : expanded,
    pins,
    sorting,
    filter,
    tagCount: (id) => tagsOf(id).length,
  });

  const chips = tagChips(tags, all, selectedTags);
  const available = chipBar.current?.clientWidth || Infinity;
  const shownChips = fittingChips(chips, chipWidth, available, selectedTags);

  const openDatabase = (db: LibraryDatabase) => navigate(databaseUrl(db));

  const askDelete = async (kind: "database" | "folder", id: string) => {
    const db = kind === "database" ? byId.get(id) : undefined;
    const local = kind === "database" ? db?.metadata?.local === true : isLocalId(id);
    const permanent = localStorageMode === "enforced" && !local;
    let apps: string[] = [];
    if (kind === "database") {
      const found = await query("apps:getManyByDatabases", { databases: [id] }).catch(() => null);
      apps = (Array.isArray(found) ? found : []).map((a) => (a && typeof a.title === "string" ? a.title : "")).filter((t) => t !== "");
    }
    setPending({ kind, id, name: kind === "database" ? db?.name : folderById.get(id)?.name, local, permanent, apps });
  };

  const leaveIfInside = (pendingDelete: Pending) => () => {
    const segment = location.pathname.split("/")[1] ?? "";
    const open = databaseIdFromSegment(segment);
    const inside =
      open !== null &&
      (pendingDelete.kind === "database"
        ? open === pendingDelete.id
        : flattenLibrary({ items: [{ type: "folder", id: pendingDelete.id }], folders, databases: all, expanded: new Set(folders.map((f) => f._id)), pins: new Set(), sorting: null, filter: null }).some(
            (r) => r.id === open,
          ));
    if (inside) navigate("/library");
  };

  const confirmDelete = async () => {
    if (!pending) return;
    const target = pending;
    setPending(null);
    await deleteFromLibrary({ mutate, notifier, kind: target.kind, id: target.id, name: target.name, local: target.local, permanent: target.permanent, leave: leaveIfInside(target) });
  };

  const rename = (row: Row, name: string) => {
    setRenaming(null);
    const call = row.type === "folder" ? mutate("folders:rename", { folder: row.id, name }) : mutate("databases:rename", { database: row.id, name });
    call.catch((error) => notifier.error({ id: "rename", title: messageOf(error, "Failed to rename") }));
  };

  const togglePin = (id: string) => {
    const next = new Set(pins);
    const pinned = next.has(id);
    if (pinned) next.delete(id);
    else next.add(id);
    setPinOverride({ base: pinRows, value: next });
    mutate(pinned ? "pins:remove" : "pins:insert", { database: id }).catch((error) => {
      setPinOverride(null);
      notifier.error({ id: "pin", title: messageOf(error, "Failed to update the pin") });
    });
  };

  const exportDatabase = async (db: LibraryDatabase) => {
    try {
      await libraryActions().exportDatabase(db._id);
    } catch (error) {
      notifier.error({ id: "export", title: messageOf(error, "Failed to export database.") });
    }
  };

  const importDatabase = async () => {
    if (importing) return;
    setImporting(true);
    setImportStep(null);
    try {
      await libraryActions().importDatabase(setImportStep);
    } catch (error) {
      notifier.error({ id: "import", title: messageOf(error, "Failed to import database.") });
    } finally {
      setImporting(false);
    }
  };

  const makeFolder = async () => {
    try {
      const id = await libraryActions().createFolder("");
      setRenaming(id);
    } catch (error) {
      notifier.error({ id: "folder", title: messageOf(error, "Failed to create folder") });
    }
  };

  // An unnamed database, at the top of the library or in a folder, opened at once.
  const createDatabaseIn = async (folder?: string) => {
    try {
      const answer = await mutate("databases:insert", folder === undefined ? { name: "" } : { name: "", destination: folder });
      const id = typeof answer === "string" ? answer : (answer as { _id?: string } | null)?._id;
      if (!id) throw new Error("Failed to create database");
      navigate(databaseUrl({ _id: id, name: "" }));
    } catch {
      notifier.error({ id: "new-database", title: "Failed to create database" });
    }
  };

  const drop = (dragged: Row, target: Row, intent: DropIntent) => {
    if (!canDrop(dragged, target, intent, folders, sorting !== null)) return;
    const destination = intent === "combine" ? target.id : (target.parent ?? "library");
    const args: Record<string, unknown> = dragged.type === "folder" ? { folder: dragged.id, destination } : { database: dragged.id, destination };
    if (intent !== "combine") args[intent === "reorder-before" ? "before" : "after"] = target.id;
    mutate(dragged.type === "folder" ? "folders:move" : "databases:move", args).catch((error) => notifier.error({ id: "move", title: messageOf(error, "Failed to move") }));
  };

  const moveTo = (row: Row, destination: string) =>
    void mutate("databases:move", { database: row.id, destination }).catch((error: unknown) => notifier.error({ id: "move", title: messageOf(error, "Failed to move") }));

  const libraryMenu = (
    <Menu label="New">
      {(close) => (
        <>
          <Item onSelect={() => (close(), navigate(startUrl()))}>Start research...</Item>
          <Item onSelect={() => (close(), void createDatabaseIn())}>Create database</Item>
          {platform.kind === "desktop" && <Item onSelect={() => (close(), void createFolder())}>Create folder</Item>}
          {platform.kind === "desktop" && <Item onSelect={() => (close(), void importDatabase())}>Import database...</Item>}
        </>
      )}
    </Menu>
  );

  if (all.length === 0)
    return (
      <main data-page-window className="flex min-h-0 min-w-0 flex-1 flex-col gap-3 px-8 py-6">
        <div className="flex min-w-0 items-center gap-3">
          <h1 className="m-0 flex-1">Library</h1>
          {cloudFailed && <CloudNotice />}
          {libraryMenu}
        </div>
        <ShownMark />
        {importing && <ImportProgress step={importStep} />}
        <EmptyState
          icon={<Database />}
          title="Looks a little empty here."
          description="You haven't researched anything yet."
          action={
            <>
              <Button variant="primary" onClick={() => navigate(startUrl())}>
                Start first research
              </Button>
              <Button onClick={() => void createDatabaseIn()}>Create database</Button>
            </>
          }
        />
      </main>
    );

  const moveColumn = (id: string, by: number) => {
    const order = [...columns];
    const at = order.indexOf(id);
    const to = at + by;
    if (at < 0 || to < 1 || to >= order.length) return;
    [order[at], order[to]] = [order[to], order[at]];
    saveExplorer({ ...explorer, columns: order });
  };

  const cell = (row: Row, column: string): ReactNode => {
    const db = row.type === "database" ? byId.get(row.id) : undefined;
    const def = LIBRARY_COLUMNS.find((c) => c.id === column)!;
    if (!db && def.databaseOnly) return <span title="Not applicable">{NOT_APPLICABLE}</span>;
    const access = db?.access ?? [];
    switch (column) {
      case "tags":
        return tagsOf(row.id).map((t) => t.name).join(", ");
      case "products":
      case "patents":
      case "papers":
      case "standards":
        return String(db?.metadata?.counts?.[column.slice(0, -1) as "product"] ?? 0);
      case "user_access":
        return highestPermission(access.filter((a) => a.user !== undefined && a.user === user?._id)) ?? "";
      case "org_access":
        return highestPermission(access.filter((a) => a.group === "org")) ?? "";
      case "public_access":
        return highestPermission(access.filter((a) => a.group === "public")) ?? "";
      case "_creationTime":
        return formatDate(db?._creationTime);
      case "updated_at":
        return formatDate(db?.updated_at);
      default:
        return null;
    }
  };

  const nameCell = (row: Row) => {
    const db = row.type === "database" ? byId.get(row.id) : undefined;
    const folder = row.type === "folder" ? folderById.get(row.id) : undefined;
    const name = (db ?? folder)?.name ?? "";
    const fallback = row.type === "folder" ? "Untitled folder" : "Untitled database";
    if (renaming === row.id)
      return (
        <input
          aria-label="Name"
          autoFocus
          dir="auto"
          className="h-7 w-full min-w-0 rounded-md border border-ring bg-background px-2 text-sm outline-none"
          defaultValue={name}
          onKeyDown={(e) => {
            if (e.key === "Enter") rename(row, e.currentTarget.value.trim());
            if (e.key === "Escape") setRenaming(null);
          }}
          onBlur={(e) => (e.currentTarget.value.trim() !== name ? rename(row, e.currentTarget.value.trim()) : setRenaming(null))}
        />
      );
    return (
      <span className="flex min-w-0 items-center gap-1.5" style={{ paddingInlineStart: row.depth * 18 }}>
        {folder ? (
          <button
            type="button"
            aria-label={expanded.has(row.id) ? "Collapse" : "Expand"}
            onClick={() => setExpanded((s) => (s.has(row.id) ? new Set([...s].filter((x) => x !== row.id)) : new Set([...s, row.id])))}
            className="inline-flex size-5 shrink-0 items-center justify-center rounded text-muted-foreground hover:bg-accent"
          >
            <ChevronRight className={`size-3.5 transition-transform ${expanded.has(row.id) ? "rotate-90" : ""}`} aria-hidden />
          </button>
        ) : (
          <span className="w-5 shrink-0" aria-hidden />
        )}
        {folder ? (expanded.has(row.id) ? <FolderOpen className="size-4 shrink-0 text-muted-foreground" aria-hidden /> : <Folder className="size-4 shrink-0 text-muted-foreground" aria-hidden />) : <Database className="size-4 shrink-0 text-muted-foreground" aria-hidden />}
        {db ? (
          <a href={databaseUrl(db)} dir="auto" title={name || fallback} onClick={(e) => (e.preventDefault(), openDatabase(db))} className="min-w-0 truncate font-medium text-foreground">
            {name || fallback}
          </a>
        ) : (
          <span dir="auto" title={name || fallback} className="min-w-0 truncate font-medium">
            {name || fallback}
          </span>
        )}
      </span>
    );
  };

  const rowMenu = (row: Row) => {
    const db = row.type === "database" ? byId.get(row.id) : undefined;
    const name = db?.name ?? folderById.get(row.id)?.name ?? "";
    return (
      <Menu label={`Actions for ${name || (db ? "Untitled database" : "Untitled folder")}`}>
        {(close) => (
          <>
            <Item onSelect={() => (close(), setRenaming(row.id))}>Rename</Item>
            {db && <Item onSelect={() => (close(), togglePin(row.id))}>{pins.has(row.id) ? "Unpin" : "Pin"}</Item>}
            {Share && <Item onSelect={() => (close(), setSharing({ kind: row.type, id: row.id, name }))}>Share</Item>}
            {db && <Item onSelect={() => (close(), void navigator.clipboard?.writeText(new URL(databaseUrl(db), window.location.origin).toString()))}>Copy link</Item>}
            {db && <Item onSelect={() => (close(), void platform.openExternal(databaseUrl(db)))}>Open in new tab</Item>}
            {db && folders.length > 0 && (
              // The keyboard's way into a folder, besides dragging the row onto it.
              <MenuSub>
                <MenuSubTrigger>Move to folder</MenuSubTrigger>
                <MenuSubContent className="max-h-80 overflow-y-auto">
                  {row.parent !== null && <MenuItem onSelect={() => moveTo(row, "library")}>Library</MenuItem>}
                  {folders
                    .filter((f) => f._id !== row.parent)
                    .map((f) => (
                      <MenuItem key={f._id} onSelect={() => moveTo(row, f._id)}>
                        <Folder aria-hidden />
                        <span className="min-w-0 truncate" dir="auto">
                          {f.name || "Untitled folder"}
                        </span>
                      </MenuItem>
                    ))}
                </MenuSubContent>
              </MenuSub>
            )}
            {db?.metadata?.local === true && <Item onSelect={() => (close(), void exportDatabase(db))}>Export to file...</Item>}
            <Item onSelect={() => (close(), void askDelete(row.type, row.id))}>Delete</Item>
          </>
        )}
      </Menu>
    );
  };

  const onDragEnd = (event: DragEndEvent) => {
    const dragged = event.active.data.current as Row | undefined;
    const target = event.over?.data.current as Row | undefined;
    const moved = event.active.rect.current.translated;
    if (!dragged || !target || !event.over || !moved) return;
    const box = event.over.rect;
    const at = box.height > 0 ? (moved.top + moved.height / 2 - box.top) / box.height : 0.5;
    drop(dragged, target, dropIntentAt(target.type, at));
  };

  return (
    <main data-page-window className="flex min-h-0 min-w-0 flex-1 flex-col gap-3 px-8 py-6">
      <div className="flex min-w-0 items-center gap-3">
        <h1 className="m-0 flex-1">Library</h1>
        {cloudFailed && <CloudNotice />}
        <label className="relative flex w-72 min-w-0 items-center">
          <Search className="pointer-events-none absolute left-2.5 size-4 text-muted-foreground" aria-hidden />
          <input
            type="search"
            aria-label="Search"
            placeholder="Search"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className="h-8 w-full min-w-0 rounded-md border border-input bg-background pr-2 pl-8 text-sm shadow-sm placeholder:text-muted-foreground"
          />
        </label>
        {libraryMenu}
      </div>
      <ShownMark />
      {importing && <ImportProgress step={importStep} />}
      <div ref={chipBar} role="toolbar" aria-label="Filters" className="flex min-w-0 gap-2 overflow-hidden">
        <button type="button" aria-pressed={recent} onClick={() => setRecent(!recent)} className={CHIP}>
          Last 3 days
        </button>
        {shownChips.map((t) => (
          <button
            key={t._id}
            type="button"
            title={t.name}
            className={CHIP}
            aria-pressed={selectedTags.has(t._id)}
            onClick={() => setSelectedTags((s) => (s.has(t._id) ? new Set([...s].filter((x) => x !== t._id)) : new Set([...s, t._id])))}
          >
            {t.name}
          </button>
        ))}
      </div>
      <DndContext sensors={sensors} onDragEnd={onDragEnd}>
      <div className="min-h-0 min-w-0 flex-1 overflow-auto rounded-lg border border-border">
      <table aria-label="Library" className="w-full min-w-[640px] table-fixed border-separate border-spacing-0 text-sm">
        <colgroup>
          {columns.map((id) => (
            <col key={id} style={{ width: LIBRARY_COLUMNS.find((c) => c.id === id)!.width }} />
          ))}
          <col style={{ width: folders.length > 0 ? 148 : 48 }} />
        </colgroup>
        <thead>
          <tr>
            {columns.map((id) => {
              const def = LIBRARY_COLUMNS.find((c) => c.id === id)!;
              return (
                <th key={id} scope="col" aria-sort={sorting?.attribute === id ? (sorting.desc ? "descending" : "ascending") : undefined} className={TH}>
                  <span className="inline-flex max-w-full items-center gap-0.5">
                  <span className="truncate">{def.label}</span>
                  <Menu label={`${def.label} column`}>
                    {(close) => (
                      <>
                        <Item onSelect={() => (close(), saveExplorer({ ...explorer, sorting: { attribute: id, desc: false } }))}>Sort ascending</Item>
                        <Item onSelect={() => (close(), saveExplorer({ ...explorer, sorting: { attribute: id, desc: true } }))}>Sort descending</Item>
                        {sorting?.attribute === id && <Item onSelect={() => (close(), saveExplorer({ ...explorer, sorting: null }))}>Clear sorting</Item>}
                        {id !== "name" && <Item onSelect={() => (close(), moveColumn(id, -1))}>Move left</Item>}
                        {id !== "name" && <Item onSelect={() => (close(), moveColumn(id, 1))}>Move right</Item>}
                        {id !== "name" && <Item onSelect={() => (close(), saveExplorer({ ...explorer, columns: columns.filter((c) => c !== id) }))}>Hide</Item>}
                      </>
                    )}
                  </Menu>
                  </span>
                </th>
              );
            })}
            <th aria-label="Actions" className={`${TH} right-0 z-[2]`} />
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <LibraryRow key={`${row.type}:${row.id}`} row={row} draggable={sorting === null}>
              {columns.map((id) => (
                <td key={id} className={TD}>
                  {id === "name" ? nameCell(row) : <span className="block truncate text-muted-foreground">{cell(row, id)}</span>}
                </td>
              ))}
              {/* The row's actions stay in view however far the columns scroll. */}
              <td className={`${TD} sticky right-0 overflow-visible bg-background`}>
                <span className="flex items-center justify-end gap-1">
                  {row.type === "folder" && (
                    <button type="button" disabled={creatingDatabase} onClick={() => void newDatabaseIn(row.id)} className="inline-flex h-7 items-center rounded-md px-2 text-xs whitespace-nowrap text-muted-foreground hover:bg-accent hover:text-foreground">
                      New database
                    </button>
                  )}
                  {rowMenu(row)}
                </span>
              </td>
            </LibraryRow>
          ))}
        </tbody>
      </table>
      </div>
      </DndContext>
      {pending && (
        <ConfirmDialog
          title={pending.kind === "folder" ? "Delete folder?" : "Delete database?"}
          text={pending.kind === "folder" ? folderDeleteText(pending.name, pending.permanent) : databaseDeleteText(pending.name, pending.permanent, pending.apps)}
          onConfirm={() => void confirmDelete()}
          onCancel={() => setPending(null)}
        />
      )}
      {sharing && Share && <Share target={sharing} onClose={() => setSharing(null)} />}
    </main>
  );
}
