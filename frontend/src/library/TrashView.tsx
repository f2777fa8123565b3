import { MoreHorizontal, RotateCcw, Trash2, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { libraryActions } from "../local/libraryActions";
import type { TrashRow } from "../local/history/trashRows";
import { useCloudQuery, useMutationCall, useQueryCall } from "../local/hooks";
import { useNotifier } from "../notify";
import { Confirm } from "../settings/Confirm";
import { Button, EmptyState, ErrorState, Input, Menu, MenuContent, MenuItem, MenuTrigger, NativeSelect } from "../ui";
import { restoreOperations } from "./deletes";
import {
  deletedBy,
  emptyTrashQuestion,
  groupLocation,
  groupSummary,
  groupTrash,
  kindLabel,
  mergeTrash,
  PAGE_SIZE,
  purgeQuestion,
  purgeText,
  type Member,
  type TrashGroup,
  type TrashItem,
} from "./trashModel";

const ROW_HEIGHT = 40;
const LOAD_AHEAD_PX = 240;
const NO_LOCAL: { subscribe(l: () => void): () => void; snapshot(): TrashRow[] } = { subscribe: () => () => {}, snapshot: () => [] };
// Before the list has been laid out (and where nothing lays it out) it is given a window's height.
const FALLBACK_RECT = { width: 960, height: 720 };

function localTrash() {
  try {
    return libraryActions().trash;
  } catch {
    return NO_LOCAL;
  }
}

interface CloudPage {
  page?: TrashItem[];
  isDone?: boolean;
  continueCursor?: string | null;
}

type Sort = "deleted" | "name" | "purge";

/** The trash: what the cloud and this device hold, grouped by deletion, with restore and permanent deletion. */
export function TrashView({ now = Date.now }: { now?: () => number }) {
  const mutate = useMutationCall();
  const query = useQueryCall();
  const notifier = useNotifier();
  const user = useCloudQuery<{ _id?: string; name?: string } | null>("user:get");
  const members = useCloudQuery<Member[] | null>("organization:getMembers") ?? [];
  const trash = useMemo(localTrash, []);
  const localRows = useSyncExternalStore(trash.subscribe, trash.snapshot);

  const [cloud, setCloud] = useState<{ rows: TrashItem[]; cursor: string | null; done: boolean; loading: boolean; failed?: string }>({ rows: [], cursor: null, done: false, loading: false });
  const [generation, setGeneration] = useState(0);
  const [shown, setShown] = useState(PAGE_SIZE);
  const [search, setSearch] = useState("");
  const [kindFilter, setKindFilter] = useState("");
  const [sort, setSort] = useState<Sort>("deleted");
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [asking, setAsking] = useState<null | "purge" | "empty">(null);
  const cloudRef = useRef(cloud);
  cloudRef.current = cloud;

  const loadMore = useCallback(async () => {
    const state = cloudRef.current;
    if (state.done || state.loading) return;
    setCloud({ ...state, loading: true });
    let answer: CloudPage | null = null;
    let failed: string | undefined;
    try {
      answer = (await query("operations:getManyTrashed", { paginationOpts: { numItems: PAGE_SIZE, cursor: state.cursor } })) as CloudPage | null;
    } catch (error) {
      console.warn("[trash] cloud trash failed", error);
      failed = (error instanceof Error && error.message) || "The request failed.";
    }
    const page = Array.isArray(answer?.page) ? answer.page : [];
    setCloud((current) => ({ rows: [...current.rows, ...page], cursor: answer?.continueCursor ?? null, done: !answer || answer.isDone !== false, loading: false, failed }));
  }, [query]);

  useEffect(() => {
    setCloud({ rows: [], cursor: null, done: false, loading: false });
    cloudRef.current = { rows: [], cursor: null, done: false, loading: false };
    void loadMore();
  }, [generation, loadMore]);

  const everything = search.trim() !== "" || kindFilter !== "" || sort !== "deleted";
  useEffect(() => {
    if (everything && !cloud.done && !cloud.loading) void loadMore();
  }, [everything, cloud, loadMore]);

  const me = { id: user?._id, name: user?.name };
  const locals: TrashItem[] = localRows.map((r) => ({ ...r, user: r.user, local: true }));
  const groups = groupTrash(mergeTrash(cloud.rows, locals, cloud.done));
  const needle = search.trim().toLowerCase();
  const at = now();
  let visible = groups.filter(
    (g) =>
      (kindFilter === "" || g.kind === kindFilter) &&
      (needle === "" || [groupSummary(g), ...g.names, groupLocation(g), deletedBy(g, members, me)].some((t) => t.toLowerCase().includes(needle))),
  );
  if (sort === "name") visible = [...visible].sort((a, b) => groupSummary(a).localeCompare(groupSummary(b)));
  if (sort === "purge") visible = [...visible].sort((a, b) => a.purgeAt - b.purgeAt);
  const listed = everything ? visible : visible.slice(0, shown);

  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: listed.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    initialRect: FALLBACK_RECT,
    observeElementRect: (instance: Virtualizer<HTMLDivElement, Element>, cb) => observeElementRect(instance, (rect) => cb(rect.height > 0 ? rect : FALLBACK_RECT)),
  });
  const onScroll = () => {
    const el = scroller.current;
    if (!el || everything) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= LOAD_AHEAD_PX) {
      setShown((n) => n + PAGE_SIZE);
      if (shown + PAGE_SIZE > visible.length) void loadMore();
    }
  };

  const chosen = groups.filter((g) => selected.has(g.key));
  const refresh = () => {
    setSelected(new Set());
    setGeneration((g) => g + 1);
  };

  const restore = async (targets: TrashGroup[]) => {
    const operations = targets.flatMap((g) => g.rows.map((r) => ({ operation: r._id, local: r.local === true, members: r.members })));
    await restoreOperations(mutate, notifier, operations);
    refresh();
  };

  const purge = async () => {
    setAsking(null);
    let failed = false;
    for (const row of chosen.flatMap((g) => g.rows)) {
      try {
        await mutate("operations:purge", { operation: row._id });
      } catch {
        failed = true;
      }
    }
    if (failed) notifier.error({ id: "purge", title: "Could not delete permanently" });
    else notifier.show({ id: "purge", title: "Deleted permanently", duration: 5000 });
    refresh();
  };

  const emptyTrash = async () => {
    setAsking(null);
    try {
      await mutate("operations:purgeMany", {});
    } catch {
      notifier.error({ id: "empty-trash", title: "Could not empty the trash" });
    }
    refresh();
  };

  const kinds = [...new Set(groups.map((g) => g.kind))];
  const loading = !cloud.done && cloud.rows.length === 0;

  return (
    <main data-page-window className="flex h-full min-h-0 min-w-0 flex-col gap-3 px-8 py-6">
      <div>
        <h1 className="m-0">Trash</h1>
        <p className="m-0 mt-1 text-sm text-muted-foreground">Items in the trash count toward storage until they are deleted permanently.</p>
      </div>
      <div className="flex min-w-0 flex-wrap items-center gap-2">
        <Input type="search" aria-label="Search" placeholder="Search" className="w-64" value={search} onChange={(e) => setSearch(e.target.value)} />
        <NativeSelect aria-label="Type" value={kindFilter} wrapperClassName="w-40" onChange={(e) => setKindFilter(e.target.value)}>
          <option value="">All types</option>
          {kinds.map((k) => (
            <option key={k} value={k}>
              {kindLabel(k)}
            </option>
          ))}
        </NativeSelect>
        <NativeSelect aria-label="Sort" value={sort} wrapperClassName="w-48" onChange={(e) => setSort(e.target.value as Sort)}>
          <option value="deleted">Deleted</option>
          <option value="name">Name</option>
          <option value="purge">Deleted permanently</option>
        </NativeSelect>
        <Button disabled={chosen.length === 0} onClick={() => void restore(chosen)}>
          <RotateCcw aria-hidden />
          Restore
        </Button>
        <Button variant="destructive" disabled={chosen.length === 0} onClick={() => setAsking("purge")}>
          <Trash2 aria-hidden />
          Delete permanently
        </Button>
        <Menu>
          <MenuTrigger asChild>
            <Button variant="ghost">
              <MoreHorizontal aria-hidden />
              More...
            </Button>
          </MenuTrigger>
          <MenuContent align="end">
            <MenuItem destructive disabled={groups.length === 0} onSelect={() => setAsking("empty")}>
              Empty trash
            </MenuItem>
          </MenuContent>
        </Menu>
      </div>
      {cloud.failed && groups.length > 0 && (
        <div className="flex flex-wrap items-center gap-2 rounded-md border border-destructive/30 bg-destructive/10 px-3 py-1.5 text-sm">
          <p role="alert" className="m-0 min-w-0 flex-1 text-destructive">
            {`The trash in the cloud could not be loaded: ${cloud.failed}`}
          </p>
          <Button size="sm" onClick={() => setGeneration((g) => g + 1)}>
            Try again
          </Button>
        </div>
      )}
      {cloud.failed && groups.length === 0 ? (
        <ErrorState icon={<TriangleAlert />} title="The trash could not be loaded." description={cloud.failed} onRetry={() => setGeneration((g) => g + 1)} />
      ) : !loading && groups.length === 0 ? (
        <EmptyState icon={<Trash2 />} title="Nothing in the trash" description="Deleted items stay here for 7 days." className="py-16" />
      ) : (
        <div role="table" aria-label="Trash" aria-busy={loading} className="flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border border-border text-sm">
          <div role="row" className="flex h-9 shrink-0 items-center gap-2 border-b border-border bg-surface px-3 text-xs font-medium text-muted-foreground">
            {["", "Name", "Type", "Location", "Deleted by", "Deleted", "Deleted permanently", ""].map((h, i) => (
              <span key={i} role="columnheader" className={`min-w-0 truncate ${i === 0 || i === 7 ? "flex-[0_0_80px]" : "flex-1"}`}>
                {h}
              </span>
            ))}
          </div>
          <div ref={scroller} onScroll={onScroll} className="relative h-[480px] min-h-0 flex-1 overflow-y-auto">
            <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
              {virtualizer.getVirtualItems().map((item) => {
                const group = listed[item.index];
                return (
                  <div
                    key={group.key}
                    role="row"
                    aria-label={groupSummary(group)}
                    className="absolute inset-x-0 top-0 flex items-center gap-2 border-b border-border px-3 hover:bg-accent/40"
                    style={{ height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}
                  >
                    <span role="cell" className="flex-[0_0_80px]">
                      <input
                        type="checkbox"
                        aria-label={`Select ${groupSummary(group)}`}
                        checked={selected.has(group.key)}
                        onChange={() => setSelected((s) => (s.has(group.key) ? new Set([...s].filter((k) => k !== group.key)) : new Set([...s, group.key])))}
                      />
                    </span>
                    <span role="cell" className="min-w-0 flex-1 truncate font-medium" dir="auto" title={groupSummary(group)}>
                      {groupSummary(group)}
                      {group.local && <small className="font-normal text-muted-foreground"> On this device</small>}
                    </span>
                    <span role="cell" className="min-w-0 flex-1 truncate text-muted-foreground">
                      {kindLabel(group.kind)}
                    </span>
                    <span role="cell" className="min-w-0 flex-1 truncate text-muted-foreground">
                      {groupLocation(group)}
                    </span>
                    <span role="cell" className="min-w-0 flex-1 truncate text-muted-foreground">
                      {deletedBy(group, members, me)}
                    </span>
                    <span role="cell" className="min-w-0 flex-1 truncate text-muted-foreground">
                      {new Date(group.deletedAt).toLocaleDateString()}
                    </span>
                    <span role="cell" className="min-w-0 flex-1 truncate text-muted-foreground">
                      {purgeText(group.purgeAt, at)}
                    </span>
                    <span role="cell" className="flex-[0_0_80px]">
                      <Button size="sm" variant="ghost" onClick={() => void restore([group])}>
                        Restore
                      </Button>
                    </span>
                  </div>
                );
              })}
            </div>
          </div>
        </div>
      )}
      {asking === "purge" && chosen.length > 0 && (
        <Confirm title="Delete permanently?" text={purgeQuestion(chosen)} onConfirm={() => void purge()} onCancel={() => setAsking(null)} />
      )}
      {asking === "empty" && (
        <Confirm
          title="Empty trash?"
          text={emptyTrashQuestion(
            groups.flatMap((g) => g.rows),
            user?._id,
          )}
          action="Empty trash"
          onConfirm={() => void emptyTrash()}
          onCancel={() => setAsking(null)}
        />
      )}
    </main>
  );
}
