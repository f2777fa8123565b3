import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router";
import { restoreOperations, freshStep } from "../library/deletes";
import { isLocalId } from "../local/ids";
import { useCloudQuery, useCloudReachable, useLocalData, useMutationCall, useOptionalLocalData, useQueryCall } from "../local/hooks";
import { databaseIdFromSegment, databasePageUrl, databaseUrl, libraryUrl } from "../navigation/urls";
import { useNotifier } from "../notify";
import { usePlatform } from "../platform";
import { effectivePermission, readAccess, type Permission } from "../share/access";
import { desktopHostParts } from "../settings/storage/operations";
import { NotFoundView } from "../startup/RouteError";
import { AddPageMenu } from "./AddPageMenu";
import { cloudToLocalTooltip, downloadingText, moveToLocal, SWITCH_AFTER_MS } from "./cloudToLocal";
import { parsePageParam, resolveTarget, type Shown } from "./pageModel";
import { agentsPage, databaseWindows, mappingView, pageView, recordView, type WorkspacePage } from "./pageViews";
import { usePresence } from "./presence";
import { SpawnAgent } from "./SpawnAgent";
import { isMacPlatform, keyDirection, menuText, offeredStack, readStack, shortcutText, UndoRunner, UndoRunnerProvider, untilExpiry, type Direction } from "./undo";
import "./views";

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
    <main data-page-window aria-busy={busy || undefined} style={{ padding: 24 }}>
      {children}
    </main>
  );
}

function Missing({ signedIn }: { signedIn: boolean }) {
  const navigate = useNavigate();
  return (
    <Frame>
      <h1 style={{ fontWeight: 500 }}>Database not found</h1>
      <p>The database does not exist or you don't have access to it.</p>
      <button type="button" onClick={() => navigate(signedIn ? libraryUrl() : "/")}>
        {signedIn ? "Go to library" : "Go to home"}
      </button>{" "}
      <button type="button" onClick={() => window.location.reload()}>
        Refresh page
      </button>
    </Frame>
  );
}

function Trashed({ row, local }: { row: TrashedRow; local: boolean }) {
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
      <h1 style={{ fontWeight: 500 }}>This database is in the trash</h1>
      <p>{canRestore ? "Restore it to continue." : "Someone with full access can restore it from the trash."}</p>
      <button type="button" onClick={() => navigate(libraryUrl())}>
        Go to library
      </button>{" "}
      {canRestore && (
        <button type="button" disabled={busy} onClick={() => void restore()}>
          Restore
        </button>
      )}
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
  const database = useCloudQuery<DatabaseRow | null>("databases:get", { database: databaseId });
  const trashed = useCloudQuery<TrashedRow | null>("databases:getTrashed", database === null ? { database: databaseId } : "skip");
  const user = useCloudQuery<{ _id?: string } | null>("user:get");
  const local = isLocalId(databaseId) || database?.metadata?.local === true;
  if (database === undefined || (database === null && trashed === undefined)) return <Frame busy>{null}</Frame>;
  if (database === null) return trashed ? <Trashed row={trashed} local={local} /> : <Missing signedIn={Boolean(user)} />;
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
  const pagesAnswer = useCloudQuery<WorkspacePage[] | null>("pages:getManyByDatabase", { database: databaseId });
  const permission = permissionOf(database, local, userId);
  const readOnly = permission === "read-only" || permission === "no-access" || permission === "disabled";
  const present = usePresence(databaseId, !local, userId);
  const runner = useMemo(() => new UndoRunner({ database: databaseId, query, mutate, notifier }), [databaseId, query, mutate, notifier]);

  const pages = useMemo(() => (Array.isArray(pagesAnswer) ? [...pagesAnswer].sort((a, b) => (a.order ?? 0) - (b.order ?? 0)) : []), [pagesAnswer]);
  const shown = resolveTarget(parsePageParam(params.get("p")), pages);
  const Windows = databaseWindows();
  const openPage = (page: string) => navigate(databasePageUrl(database, { page }));

  return (
    <UndoRunnerProvider value={runner}>
      <main data-page-window style={{ display: "flex", height: "100%", minHeight: 0 }}>
        <nav aria-label="Pages" style={{ width: 220, borderRight: "1px solid #ddd", padding: 12, flex: "none" }}>
          <PageList database={database} pages={pages} current={shown.kind === "page" ? shown.page._id : null} readOnly={readOnly} onOpen={openPage} />
          {!readOnly && <AddPageMenu database={databaseId} pages={pages} onCreated={openPage} />}
          {Windows && <SpawnAgent databaseId={databaseId} />}
        </nav>
        <section style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
          <header style={{ display: "flex", gap: 8, alignItems: "center", padding: "8px 12px", borderBottom: "1px solid #eee" }}>
            <h1 style={{ fontWeight: 500, fontSize: 18, margin: 0, flex: 1 }}>{database.name || "Untitled database"}</h1>
            {readOnly && <span data-testid="read-only">read-only</span>}
            {present.length > 0 && <span aria-label="Present">{present.map((p) => p.name ?? p.user).join(", ")}</span>}
            {!local && permission === "full-access" && <CloudToLocal database={database} userId={userId} />}
            {!readOnly && <UndoButtons database={databaseId} runner={runner} />}
          </header>
          <div style={{ flex: 1, minHeight: 0, overflow: "auto" }}>
            <ShownPage shown={shown} databaseId={databaseId} readOnly={readOnly} local={local} pages={pages} openPage={openPage} />
          </div>
          {Windows && shown.kind !== "agents" && <Windows databaseId={databaseId} />}
        </section>
      </main>
    </UndoRunnerProvider>
  );
}

function ShownPage({ shown, databaseId, readOnly, local, pages, openPage }: { shown: Shown; databaseId: string; readOnly: boolean; local: boolean; pages: WorkspacePage[]; openPage(page: string): void }) {
  const reachable = useCloudReachable();
  const [params] = useSearchParams();
  switch (shown.kind) {
    case "empty":
      return null;
    case "missing":
      return <p style={{ padding: 24 }}>Nothing found at this link.</p>;
    case "agents": {
      const Agents = agentsPage();
      return Agents ? <Agents databaseId={databaseId} /> : <Title text="Agents" />;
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
  return <h2 style={{ fontWeight: 500, padding: 24, margin: 0 }}>{text}</h2>;
}

function PageBody({ page, ...rest }: { page: WorkspacePage; databaseId: string; readOnly: boolean; local: boolean; pages: WorkspacePage[]; openPage(page: string): void }) {
  const View = pageView(page.type);
  return View ? <View key={page._id} page={page} {...rest} /> : <Title text={page.name} />;
}

function PageList({ database, pages, current, readOnly, onOpen }: { database: DatabaseRow; pages: WorkspacePage[]; current: string | null; readOnly: boolean; onOpen(page: string): void }) {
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
  return (
    <ul style={{ listStyle: "none", margin: 0, padding: 0 }}>
      {pages.map((page) => (
        <li key={page._id}>
          {renaming === page._id ? (
            <input
              aria-label="Page name"
              autoFocus
              defaultValue={page.name}
              onBlur={(e) => void rename(page, e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void rename(page, e.currentTarget.value);
                if (e.key === "Escape") setRenaming(null);
              }}
            />
          ) : (
            <button
              type="button"
              data-page={page._id}
              aria-current={page._id === current ? "page" : undefined}
              onClick={() => onOpen(page._id)}
              onDoubleClick={() => !readOnly && setRenaming(page._id)}
              style={{ fontWeight: page._id === current ? 600 : 400 }}
            >
              {page.name}
            </button>
          )}
        </li>
      ))}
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

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const direction = keyDirection(event, mac);
      if (!direction) return;
      const target = event.target as HTMLElement | null;
      // Text fields keep their own undo.
      if (target && (target.isContentEditable || target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
      event.preventDefault();
      if (latest.current[direction]) void runner.run(direction);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [runner, mac]);

  const button = (direction: Direction) => {
    const entry = stack[direction];
    const label = entry ? menuText(direction, entry) : direction === "undo" ? "Undo" : "Redo";
    return (
      <button type="button" disabled={!entry} title={shortcutText(direction, mac)} onClick={() => void runner.run(direction)}>
        {label} <kbd>{shortcutText(direction, mac)}</kbd>
      </button>
    );
  };
  return (
    <span role="group" aria-label="History">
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
