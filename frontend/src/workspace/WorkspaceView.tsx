import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { deletePage, restoreOperations, freshStep } from "../library/deletes";
import { isLocalId } from "../local/ids";
import { FailedView } from "../session/Reconnecting";
import { useCloudQuery, useCloudQueryState, useCloudReachable, useLocalData, useMutationCall, useOptionalLocalData, useQueryCall } from "../local/hooks";
import { databaseIdFromSegment, databasePageUrl, databaseUrl, libraryUrl } from "../navigation/urls";
import { useNotifier } from "../notify";
import { usePlatform } from "../platform";
import { effectivePermission, readAccess, type Permission } from "../share/access";
import { desktopHostParts } from "../settings/storage/operations";
import { NotFoundView } from "../startup/RouteError";
import { AddPageMenu } from "./AddPageMenu";
import { cloudToLocalTooltip, downloadingText, moveToLocal, SWITCH_AFTER_MS } from "./cloudToLocal";
import { parsePageParam, resolveTarget, type Shown } from "./pageModel";
import { agentsPage, databaseWindows, fileViews, mappingView, pageView, recordView, type WorkspacePage } from "./pageViews";
import { usePresence } from "./presence";
import { SpawnAgent } from "./SpawnAgent";
import { isMacPlatform, keyDirection, menuText, offeredStack, readStack, shortcutText, UndoRunner, UndoRunnerProvider, untilExpiry, type Direction } from "./undo";
import "./views";
import { AppWindow, ArrowLeft, Bot, Database, FileText, LayoutDashboard, MoreHorizontal, Paperclip, PencilLine, Redo2, Table2, Trash2, TriangleAlert, Undo2 } from "lucide-react";
import { SidebarSection } from "../frame/slots";
import { Badge, Button, EmptyState, ErrorState, IconButton, Loading, Menu, MenuContent, MenuItem, MenuTrigger, Truncate, cn } from "../ui";
import { useWindowKeyDown } from "../windowKeys";

interface DatabaseRow {
  _id: string;
  name?: string;
  metadata?: { local?: boolean };
  access?: unknown;
  permission?: string;
}

interface TrashedRow {
  _id: string;
  name?: string;
  canRestore?: boolean;
  operation?: unknown;
}

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : undefined);

function Frame({ children, busy }: { children: ReactNode; busy?: boolean }) {
  return (
    <main data-page-window aria-busy={busy || undefined} className="flex flex-1 flex-col">
      {busy ? <Loading /> : <div className="mx-auto flex w-full max-w-xl flex-col items-center gap-2 px-6 py-16 text-center">{children}</div>}
    </main>
  );
}

function Missing({ signedIn }: { signedIn: boolean }) {
  const navigate = useNavigate();
  return (
    <Frame>
      <h1>Database not found</h1>
      <p className="m-0 text-muted-foreground">The database does not exist or you don't have access to it.</p>
      <div className="mt-3 flex gap-2">
        <Button variant="primary" onClick={() => navigate(signedIn ? libraryUrl() : "/")}>
          {signedIn ? "Go to library" : "Go to home"}
        </Button>
        <Button onClick={() => window.location.reload()}>Refresh page</Button>
      </div>
    </Frame>
  );
}

function Trashed({ row, local, databaseId }: { row: TrashedRow; local: boolean; databaseId: string }) {
  // The database's agent windows stay, so that a stopped conversation can say why it stopped.
  const Windows = databaseWindows();
  const navigate = useNavigate();
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const [busy, setBusy] = useState(false);
  const canRestore = row.canRestore !== false;
  const restore = async () => {
    setBusy(true);
    await restoreOperations(mutate, notifier, [{ operation: row.operation ?? row._id, local }]);
    setBusy(false);
  };
  return (
    <Frame>
      <h1>This database is in the trash</h1>
      <p className="m-0 text-muted-foreground">{canRestore ? "Restore it to continue." : "Someone with full access can restore it from the trash."}</p>
      <div className="mt-3 flex gap-2">
        <Button onClick={() => navigate(libraryUrl())}>Go to library</Button>
        {canRestore && (
          <Button variant="primary" disabled={busy} onClick={() => void restore()}>
            Restore
          </Button>
        )}
      </div>
      {Windows && <Windows databaseId={databaseId} />}
    </Frame>
  );
}

/** The `:database` route: its id from the segment, else not found. */
export function DatabaseWorkspace() {
  const { database: segment = "" } = useParams();
  const id = databaseIdFromSegment(segment);
  const data = useOptionalLocalData();
  if (id === null) return <NotFoundView />;
  if (!data) return <Missing signedIn={false} />;
  return <Workspace key={id} databaseId={id} />;
}

function Workspace({ databaseId }: { databaseId: string }) {
  const { value: database, error, retry } = useCloudQueryState<DatabaseRow | null>("databases:get", { database: databaseId });
  const trashed = useCloudQuery<TrashedRow | null>("databases:getTrashed", database === null ? { database: databaseId } : "skip");
  const user = useCloudQuery<{ _id?: string } | null>("user:get");
  const local = isLocalId(databaseId) || database?.metadata?.local === true;
  if (database === undefined && error !== null)
    return (
      <main data-page-window className="flex flex-1 flex-col">
        <FailedView error={error} retry={retry}>
          <ErrorState icon={<TriangleAlert />} title="This database could not be opened." description={error} onRetry={retry} />
        </FailedView>
      </main>
    );
  if (database === undefined || (database === null && trashed === undefined)) return <Frame busy>{null}</Frame>;
  if (database === null) return trashed ? <Trashed row={trashed} local={local} databaseId={databaseId} /> : <Missing signedIn={Boolean(user)} />;
  return <OpenDatabase database={database} local={local} userId={user?._id ?? null} />;
}

function permissionOf(database: DatabaseRow, local: boolean, userId: string | null): Permission {
  if (local) return "full-access";
  if (typeof database.permission === "string") return database.permission as Permission;
  return userId === null ? "read-only" : effectivePermission(readAccess(database.access), userId);
}

function OpenDatabase({ database, local, userId }: { database: DatabaseRow; local: boolean; userId: string | null }) {
  const databaseId = database._id;
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const query = useQueryCall();
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const { value: pagesAnswer, error: pagesError, retry: retryPages } = useCloudQueryState<WorkspacePage[] | null>("pages:getManyByDatabase", { database: databaseId });
  // The sidebar and the page wait for the first list of pages: drawn before it, the list would grow under
  // the pointer and move the buttons below it (a click meant for "Spawn agent" would land on "Files"), and
  // a database with pages would say it has none. Later answers update in place. The flag names the database it
  // was set for, so another database shown here waits for its own list instead of drawing with the last one's.
  const [listedFor, setListedFor] = useState<string | null>(null);
  if (pagesAnswer !== undefined && listedFor !== databaseId) setListedFor(databaseId);
  const listed = listedFor === databaseId;
  const permission = permissionOf(database, local, userId);
  const readOnly = permission === "read-only" || permission === "no-access" || permission === "disabled";
  const present = usePresence(databaseId, !local, userId);
  const runner = useMemo(() => new UndoRunner({ database: databaseId, query, mutate, notifier }), [databaseId, query, mutate, notifier]);

  const pages = useMemo(() => (Array.isArray(pagesAnswer) ? [...pagesAnswer].sort((a, b) => (a.order ?? 0) - (b.order ?? 0)) : []), [pagesAnswer]);
  const shown = resolveTarget(parsePageParam(params.get("p")), pages);
  const Windows = databaseWindows();
  const openPage = (page: string) => navigate(databasePageUrl(database, { page }));

  if (!listed && pagesAnswer === undefined)
    return pagesError !== null ? (
      <main data-page-window className="flex flex-1 flex-col">
        <ErrorState icon={<TriangleAlert />} title="The pages of this database could not be loaded." description={pagesError} onRetry={retryPages} />
      </main>
    ) : (
      <Frame busy>{null}</Frame>
    );
  return (
    <UndoRunnerProvider value={runner}>
      <main data-page-window className="flex h-full min-h-0 flex-1">
        <SidebarSection>
          <nav aria-label="Pages" className="flex w-full min-w-0 shrink-0 flex-col gap-1 pt-2 data-[inline]:w-56 data-[inline]:border-r data-[inline]:border-border data-[inline]:p-2">
            <div className="flex min-w-0 items-center gap-1 px-1 pb-1">
              <IconButton size="sm" variant="subtle" label="Back to library" icon={<ArrowLeft />} onClick={() => navigate(libraryUrl())} />
              <Database className="size-4 shrink-0 text-muted-foreground" aria-hidden />
              <Truncate text={database.name || "Untitled database"} className="flex-1 text-sm font-semibold" />
            </div>
            <PageList
              database={database}
              pages={pages}
              current={shown.kind === "page" ? shown.page._id : null}
              readOnly={readOnly}
              onOpen={openPage}
              onDeleted={(page) => shown.kind === "page" && shown.page._id === page && navigate(databaseUrl(database))}
            />
            <div className="flex flex-wrap gap-1 px-1 pt-1">
              {!readOnly && <AddPageMenu database={databaseId} pages={pages} onCreated={openPage} />}
              {local && (
                <Button size="sm" variant={shown.kind === "files" ? "secondary" : "ghost"} aria-current={shown.kind === "files" ? "page" : undefined} onClick={() => navigate(databasePageUrl(database, { page: "files" }))}>
                  <Paperclip aria-hidden />
                  Files
                </Button>
              )}
              {agentsPage() && (
                // The database's agents and their past conversations.
                <Button size="sm" variant={shown.kind === "agents" ? "secondary" : "ghost"} aria-current={shown.kind === "agents" ? "page" : undefined} onClick={() => navigate(databasePageUrl(database, { page: "agents" }))}>
                  <Bot aria-hidden />
                  Agents
                </Button>
              )}
              {Windows && <SpawnAgent databaseId={databaseId} />}
            </div>
          </nav>
        </SidebarSection>
        <section className="flex min-w-0 flex-1 flex-col">
          <header className="flex min-h-12 min-w-0 shrink-0 items-center gap-2 border-b border-border px-4 py-1.5">
            <h1 className="m-0 min-w-0 flex-1 truncate text-lg font-semibold" dir="auto" title={database.name || "Untitled database"}>
              {database.name || "Untitled database"}
            </h1>
            {readOnly && (
              <Badge data-testid="read-only" variant="warning">
                read-only
              </Badge>
            )}
            {present.length > 0 && (
              <span aria-label="Present" className="max-w-48 truncate text-xs text-muted-foreground" title={present.map((p) => p.name ?? p.user).join(", ")}>
                {present.map((p) => p.name ?? p.user).join(", ")}
              </span>
            )}
            {!local && permission === "full-access" && <CloudToLocal database={database} userId={userId} />}
            {!readOnly && <UndoButtons database={databaseId} runner={runner} />}
          </header>
          <div className="min-h-0 flex-1 overflow-auto">
            <ShownPage shown={shown} databaseId={databaseId} readOnly={readOnly} local={local} pages={pages} openPage={openPage} openFile={(key) => navigate(databasePageUrl(database, { file: key }))} />
          </div>
          {Windows && shown.kind !== "agents" && <Windows databaseId={databaseId} />}
        </section>
      </main>
    </UndoRunnerProvider>
  );
}

function ShownPage({ shown, databaseId, readOnly, local, pages, openPage, openFile }: { shown: Shown; databaseId: string; readOnly: boolean; local: boolean; pages: WorkspacePage[]; openPage(page: string): void; openFile(key: string): void }) {
  const reachable = useCloudReachable();
  const [params] = useSearchParams();
  switch (shown.kind) {
    case "empty":
      return <EmptyState icon={<FileText />} title="No pages yet" description="Add a page from the sidebar to start: a table of records, a note or a dashboard." />;
    case "missing":
      return <EmptyState title="Nothing found at this link." />;
    case "agents": {
      const Agents = agentsPage();
      return Agents ? <Agents databaseId={databaseId} /> : <Title text="Agents" />;
    }
    case "files": {
      const Files = fileViews()?.list;
      return Files ? <Files databaseId={databaseId} readOnly={readOnly} openFile={openFile} /> : <Title text="Files" />;
    }
    case "file": {
      const File = fileViews()?.file;
      return File ? <File key={shown.key} databaseId={databaseId} fileKey={shown.key} readOnly={readOnly} /> : <Title text="File" />;
    }
    case "mapping": {
      const Mapping = mappingView();
      const claim = Number(params.get("claim"));
      return Mapping ? (
        <Mapping key={`${shown.patent}:${shown.target}`} databaseId={databaseId} patent={shown.patent} target={shown.target} claim={Number.isInteger(claim) && claim > 0 ? claim : undefined} readOnly={readOnly} local={local} />
      ) : (
        <Title text={shown.patent} />
      );
    }
    case "record": {
      const Record = recordView(shown.object);
      if (Record) return <Record key={`${shown.object}:${shown.id}`} databaseId={databaseId} id={shown.id} page={shown.page} readOnly={readOnly} local={local} />;
      return shown.page ? <PageBody page={shown.page} databaseId={databaseId} readOnly={readOnly} local={local} pages={pages} openPage={openPage} /> : <Title text={shown.id} />;
    }
    case "page": {
      // Notes are written live: editable only where the edit can land.
      const noteLocked = shown.page.type === "note" && !local && !reachable;
      return <PageBody page={shown.page} databaseId={databaseId} readOnly={readOnly || noteLocked} local={local} pages={pages} openPage={openPage} />;
    }
  }
}

function Title({ text }: { text: string }) {
  return <h2 className="m-0 truncate px-6 py-5 text-lg font-semibold">{text}</h2>;
}

function PageBody({ page, ...rest }: { page: WorkspacePage; databaseId: string; readOnly: boolean; local: boolean; pages: WorkspacePage[]; openPage(page: string): void }) {
  const View = pageView(page.type);
  return View ? <View key={page._id} page={page} {...rest} /> : <Title text={page.name} />;
}

const PAGE_ICONS: Record<string, typeof FileText> = { table: Table2, note: FileText, dashboard: LayoutDashboard, app: AppWindow };

function PageList({ database, pages, current, readOnly, onOpen, onDeleted }: { database: DatabaseRow; pages: WorkspacePage[]; current: string | null; readOnly: boolean; onOpen(page: string): void; onDeleted(page: string): void }) {
  const mutate = useMutationCall();
  const notifier = useNotifier();
  const [renaming, setRenaming] = useState<string | null>(null);
  const rename = async (page: WorkspacePage, name: string) => {
    setRenaming(null);
    const trimmed = name.trim();
    if (trimmed === "" || trimmed === page.name) return;
    try {
      await mutate("pages:rename", { database: database._id, page: page._id, name: trimmed, step: freshStep() });
    } catch (error) {
      notifier.error({ id: `rename-${page._id}`, title: "Failed to rename page", description: messageOf(error) });
    }
  };
  // To the trash with a way back: the toast's Undo undoes exactly this step.
  const remove = async (page: WorkspacePage) => {
    if (await deletePage({ mutate, notifier, database: database._id, name: page.name || "Untitled page", page: page._id })) onDeleted(page._id);
  };
  return (
    <ul className="m-0 flex list-none flex-col gap-px p-0">
      {pages.map((page) => {
        const Icon = PAGE_ICONS[page.type] ?? FileText;
        return (
          <li key={page._id} className="group/page relative flex min-w-0 items-center">
            {renaming === page._id ? (
              <input
                aria-label="Page name"
                autoFocus
                dir="auto"
                defaultValue={page.name}
                className="h-8 w-full min-w-0 rounded-md border border-ring bg-background px-2 text-sm outline-none"
                onBlur={(e) => void rename(page, e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void rename(page, e.currentTarget.value);
                  if (e.key === "Escape") setRenaming(null);
                }}
              />
            ) : (
              <>
                <button
                  type="button"
                  data-page={page._id}
                  aria-current={page._id === current ? "page" : undefined}
                  title={page.name}
                  onClick={() => onOpen(page._id)}
                  onDoubleClick={() => !readOnly && setRenaming(page._id)}
                  dir="auto"
                  className={cn(
                    "relative block h-8 w-full min-w-0 truncate rounded-md pr-8 pl-8 text-start text-sm leading-8 text-foreground hover:bg-accent",
                    page._id === current && "bg-selected font-medium text-selected-foreground hover:bg-selected",
                  )}
                >
                  <Icon className="absolute top-2 left-2 size-4 text-muted-foreground" aria-hidden />
                  {page.name}
                </button>
                {!readOnly && (
                  <Menu>
                    <MenuTrigger
                      aria-label={`Actions for ${page.name}`}
                      className="absolute right-1 inline-flex size-6 items-center justify-center rounded text-muted-foreground opacity-0 group-hover/page:opacity-100 hover:bg-background hover:text-foreground focus-visible:opacity-100 data-[state=open]:opacity-100"
                    >
                      <MoreHorizontal className="size-4" />
                    </MenuTrigger>
                    <MenuContent align="end">
                      <MenuItem onSelect={() => setRenaming(page._id)}>
                        <PencilLine /> Rename
                      </MenuItem>
                      <MenuItem destructive onSelect={() => void remove(page)}>
                        <Trash2 /> Delete
                      </MenuItem>
                    </MenuContent>
                  </Menu>
                )}
              </>
            )}
          </li>
        );
      })}
    </ul>
  );
}

/** The undo and redo entries of the open database, with their keys. */
function UndoButtons({ database, runner }: { database: string; runner: UndoRunner }) {
  const answer = useCloudQuery("operations:getStack", { database });
  const [now, setNow] = useState(Date.now);
  const stack = offeredStack(readStack(answer), now);
  const mac = isMacPlatform();
  const latest = useRef(stack);
  latest.current = stack;

  // The oldest entry stops being offered at its expiry, not only at the next answer.
  const wait = untilExpiry(readStack(answer), now);
  useEffect(() => {
    if (wait === null) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(wait, 2 ** 31 - 1));
    return () => clearTimeout(timer);
  }, [wait, answer]);
  useEffect(() => setNow(Date.now()), [answer]);

  useWindowKeyDown((event) => {
    const direction = keyDirection(event, mac);
    if (!direction) return;
    const target = event.target as HTMLElement | null;
    // Text fields keep their own undo.
    if (target && (target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
    event.preventDefault();
    if (latest.current[direction]) void runner.run(direction);
  });

  const button = (direction: Direction) => {
    const entry = stack[direction];
    const label = entry ? menuText(direction, entry) : direction === "undo" ? "Undo" : "Redo";
    return (
      <Button size="sm" variant="ghost" disabled={!entry} title={shortcutText(direction, mac)} onClick={() => void runner.run(direction)}>
        {direction === "undo" ? <Undo2 aria-hidden /> : <Redo2 aria-hidden />}
        {label} <kbd className="font-sans text-xs text-muted-foreground">{shortcutText(direction, mac)}</kbd>
      </Button>
    );
  };
  return (
    <span role="group" aria-label="History" className="flex items-center gap-1">
      {button("undo")} {button("redo")}
    </span>
  );
}

function CloudToLocal({ database, userId }: { database: DatabaseRow; userId: string | null }) {
  const platform = usePlatform();
  const { cloud } = useLocalData();
  const navigate = useNavigate();
  const notifier = useNotifier();
  const ops = useMemo(() => desktopHostParts(platform, cloud).local, [platform, cloud]);
  const [percent, setPercent] = useState<number | null | undefined>(undefined);
  if (!ops) return null;
  const run = async () => {
    setPercent(0);
    const outcome = await moveToLocal(ops, cloud, { _id: database._id, access: Array.isArray(database.access) ? database.access : [] }, userId, setPercent);
    for (const notice of outcome.notices) {
      const shown = { id: `to-local-${notice.text}`, title: notice.text };
      if (notice.error) notifier.error(shown);
      else notifier.show({ ...shown, duration: 8_000 });
    }
    if (outcome.local === null) {
      setPercent(undefined);
      return;
    }
    setPercent(null);
    const target = databaseUrl({ _id: outcome.local, name: database.name });
    setTimeout(() => navigate(target), SWITCH_AFTER_MS);
  };
  return (
    <button type="button" title={cloudToLocalTooltip(platform.kind === "desktop")} disabled={percent !== undefined} onClick={() => void run()}>
      {percent === undefined ? "Disable cloud sync" : downloadingText(percent)}
    </button>
  );
}
