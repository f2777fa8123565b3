import { useMemo, useState } from "react";
import { NavLink, useLocation, useNavigate } from "react-router";
import { ChevronRight, Database, Folder, FolderOpen, Library, Search, Settings, Trash2 } from "lucide-react";
import { useCloudQuery } from "../local/hooks";
import { flattenLibrary, type LibraryDatabase, type LibraryFolder } from "../library/model";
import { databaseIdFromSegment, databaseUrl, libraryUrl, searchUrl, trashUrl } from "../navigation/urls";
import { cn, IconButton, ScrollArea, Truncate } from "../ui";
import { AccountMenu, useOpenSettings } from "./AccountMenu";

interface LibraryAnswer {
  items?: { type: string; id: string }[];
}

const navItem =
  "flex h-8 min-w-0 items-center gap-2 rounded-md px-2 text-sm text-foreground no-underline hover:bg-accent hover:no-underline aria-[current=page]:bg-selected aria-[current=page]:font-medium aria-[current=page]:text-selected-foreground [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground";

function SectionTitle({ children }: { children: string }) {
  return <div className="px-2 pt-3 pb-1 text-xs font-medium text-muted-foreground">{children}</div>;
}

/** The library's folders and databases in the user's order; folders open in place. */
function LibraryTree({ openDatabase }: { openDatabase: string | null }) {
  const navigate = useNavigate();
  const library = useCloudQuery<LibraryAnswer | null>("libraries:get");
  const databases = useCloudQuery<LibraryDatabase[] | null>("databases:getMany");
  const folders = useCloudQuery<LibraryFolder[] | null>("folders:getMany");
  const pinRows = useCloudQuery<{ database: string }[] | null>("pins:getMany");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const rows = useMemo(
    () =>
      flattenLibrary({
        items: library?.items ?? [],
        folders: folders ?? [],
        databases: databases ?? [],
        expanded,
        pins: new Set((pinRows ?? []).map((p) => p.database)),
        sorting: null,
        filter: null,
      }),
    [library, folders, databases, pinRows, expanded],
  );
  if (!Array.isArray(databases) || rows.length === 0) return null;
  const byId = new Map(databases.map((d) => [d._id, d]));
  const folderById = new Map((folders ?? []).map((f) => [f._id, f]));
  const toggle = (id: string) => setExpanded((s) => (s.has(id) ? new Set([...s].filter((x) => x !== id)) : new Set([...s, id])));
  return (
    <>
      <SectionTitle>Databases</SectionTitle>
      <ul role="tree" aria-label="Library tree" className="m-0 flex list-none flex-col gap-px p-0">
        {rows.map((row) => {
          const indent = { paddingInlineStart: 8 + row.depth * 14 };
          if (row.type === "folder") {
            const open = expanded.has(row.id);
            const name = folderById.get(row.id)?.name || "Untitled folder";
            return (
              <li key={`f:${row.id}`} role="treeitem" aria-expanded={open} aria-selected={false}>
                <button type="button" className={cn(navItem, "w-full text-start")} style={indent} onClick={() => toggle(row.id)}>
                  <ChevronRight className={cn("!size-3.5 transition-transform", open && "rotate-90")} aria-hidden />
                  {open ? <FolderOpen aria-hidden /> : <Folder aria-hidden />}
                  <Truncate text={name} />
                </button>
              </li>
            );
          }
          const db = byId.get(row.id);
          if (!db) return null;
          const name = db.name || "Untitled database";
          return (
            <li key={`d:${row.id}`} role="treeitem" aria-selected={row.id === openDatabase}>
              <button
                type="button"
                aria-current={row.id === openDatabase ? "page" : undefined}
                className={cn(navItem, "w-full text-start")}
                style={indent}
                onClick={() => navigate(databaseUrl(db))}
              >
                <span className="w-3.5 shrink-0" aria-hidden />
                <Database aria-hidden />
                <Truncate text={name} />
              </button>
            </li>
          );
        })}
      </ul>
    </>
  );
}

/**
 * The frame's left column: the way to the library, search and trash, the library's databases, what the
 * open view adds (a database's pages, in `slot`), and the settings and the account at its foot.
 */
export function Sidebar({ slot, signedIn }: { slot(element: HTMLElement | null): void; signedIn: boolean }) {
  const location = useLocation();
  const openSettings = useOpenSettings();
  const openDatabase = databaseIdFromSegment(location.pathname.split("/")[1] ?? "");
  return (
    <aside aria-label="Sidebar" className="flex h-full w-64 shrink-0 flex-col border-r border-border bg-sidebar">
      <nav aria-label="Main" className="flex flex-col gap-px px-2 pt-2">
        <NavLink to={libraryUrl()} end className={navItem} aria-current={location.pathname === libraryUrl() ? "page" : undefined}>
          <Library aria-hidden /> Library
        </NavLink>
        <NavLink to={searchUrl()} className={navItem}>
          <Search aria-hidden /> Search
        </NavLink>
        <NavLink to={trashUrl()} className={navItem}>
          <Trash2 aria-hidden /> Trash
        </NavLink>
      </nav>
      <ScrollArea className="min-h-0 flex-1">
        <div className="flex flex-col px-2 pb-3">
          <div ref={slot} className="empty:hidden" data-sidebar-slot />
          {signedIn && <LibraryTree openDatabase={openDatabase} />}
        </div>
      </ScrollArea>
      {signedIn && (
        <div className="flex items-center gap-1 border-t border-border p-2">
          <div className="min-w-0 flex-1">
            <AccountMenu />
          </div>
          <IconButton label="Settings" icon={<Settings />} onClick={() => openSettings("appearance")} />
        </div>
      )}
    </aside>
  );
}
