import { useState } from "react";
import { useSingleFlight } from "../../actions/singleFlight";
import { useNavigate } from "react-router";
import { databasePath } from "../../share/adapters";
import { messageOr } from "../Confirm";
import { policiesKnown, usePoliciesStore, type Policies } from "../policies";
import { useSettingsHost } from "../SettingsHost";
import { NoticeLine, rowsOf, SectionHead, useWatched, type Notice } from "./common";
import { useAccount } from "./services";

export interface AppRow {
  _id: string;
  title: string;
  url: string;
  name: string | null;
  live: string | null;
  database: string | null;
  databaseName?: string;
  creator?: string;
  bytes?: number;
  status: string;
  public?: boolean;
  level?: string;
  removable?: boolean;
}

export const APP_STATUS: Record<string, { label: string; error?: true }> = {
  building: { label: "Building" },
  failed: { label: "Build failed", error: true },
  "not-live": { label: "Not live" },
  paused: { label: "Paused" },
  blocked: { label: "Blocked", error: true },
  trash: { label: "In trash" },
  offline: { label: "Offline" },
  held: { label: "Held" },
  refused: { label: "Change refused", error: true },
};

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const hostOf = (url: string): string | null => {
  try {
    return new URL(url).host;
  } catch {
    return null;
  }
};

/** The row's line under its title; absent parts are left out. */
export function appDetails(app: AppRow): string {
  return [
    hostOf(app.url),
    app.live ? `Commit ${app.live}` : null,
    app.database ? app.databaseName || "Untitled database" : null,
    app.creator || null,
    typeof app.bytes === "number" ? formatSize(app.bytes) : null,
  ]
    .filter((part): part is string => part !== null)
    .join(" · ");
}

/** Apps run only while the organisation's policies, once known, allow them. */
export function appsAvailable(policies: Policies, known: boolean): boolean {
  return known && policies.appsAvailable && policies.appsIncluded && policies.apps !== "forbidden" && policies.localStorageMode !== "enforced";
}

export const ADDRESS_RULE = "3 to 49 lowercase letters, digits and hyphens. Leave it empty to remove the address.";
const LABEL = /^[a-z0-9-]{3,49}$/;

/** The custom address label typed, or null to remove it; an error text for a label that breaks the rule. */
export function addressLabel(typed: string): { label: string | null } | { error: string } {
  const label = typed.trim().toLowerCase();
  if (label === "") return { label: null };
  return LABEL.test(label) ? { label } : { error: ADDRESS_RULE };
}

/** The host an app gets under `label`: the label followed by the rest of its host from the first ".". */
export function addressWith(url: string, label: string): string {
  const host = hostOf(url) ?? "";
  const dot = host.indexOf(".");
  return label + (dot >= 0 ? host.slice(dot) : "");
}

const canWrite = (app: AppRow) => app.level === "read-and-write" || app.level === "full-access";

interface Page {
  _id: string;
  name?: string;
  type?: string;
  app?: string;
}

type Dialog = { kind: "rename" | "address" | "delete"; app: AppRow; page?: Page } | null;

function AppDialog({ dialog, onClose, onDone }: { dialog: NonNullable<Dialog>; onClose(): void; onDone(text: string): void }) {
  const { cloud } = useSettingsHost();
  const { app, page } = dialog;
  const [text, setText] = useState(dialog.kind === "rename" ? app.title : (app.name ?? ""));
  const [error, setError] = useState<string | null>(null);
  if (dialog.kind === "delete") {
    const question = `"${app.title}" and all its versions will be permanently deleted${page ? `, and so will its page "${page.name ?? ""}"` : ""}. Chats, notes and product docs that show it will show it as deleted.`;
    const remove = async () => {
      try {
        await cloud.mutation("apps:remove", { app: app._id });
        onClose();
      } catch (e) {
        setError(messageOr(e, "Error deleting app"));
      }
    };
    return (
      <div role="alertdialog" aria-label="Delete app">
        <p>{question}</p>
        {error && <p role="alert">{error}</p>}
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" onClick={() => void remove()}>
          Delete
        </button>
      </div>
    );
  }
  const save = async () => {
    try {
      if (dialog.kind === "rename") {
        await cloud.mutation("apps:update", { app: app._id, title: text.trim() });
      } else {
        const read = addressLabel(text);
        if ("error" in read) return setError(read.error);
        await cloud.mutation("apps:update", { app: app._id, name: read.label });
      }
      onDone(dialog.kind === "rename" ? "App renamed" : "Address saved");
    } catch (e) {
      setError(messageOr(e, dialog.kind === "rename" ? "Error renaming app" : "Error saving address"));
    }
  };
  const label = dialog.kind === "rename" ? "Title" : "Custom address";
  return (
    <div role="dialog" aria-label={dialog.kind === "rename" ? "Rename app" : "Custom address"}>
      <input aria-label={label} value={text} maxLength={dialog.kind === "rename" ? 100 : undefined} onChange={(e) => setText(e.target.value)} />
      {dialog.kind === "address" && <span>{addressWith(app.url, text.trim().toLowerCase())}</span>}
      {dialog.kind === "address" && !error && <p style={{ opacity: 0.6 }}>{ADDRESS_RULE}</p>}
      {error && <p role="alert">{error}</p>}
      <button type="button" onClick={onClose}>
        Cancel
      </button>
      <button type="button" disabled={dialog.kind === "rename" && text.trim() === ""} onClick={() => void save()}>
        Save
      </button>
    </div>
  );
}

export function AppsSection() {
  const { cloud } = useSettingsHost();
  const account = useAccount();
  const navigate = useNavigate();
  const known = usePoliciesStore(policiesKnown);
  const policies = usePoliciesStore((s) => s.policies);
  const [apps] = useWatched<unknown>("apps:getManyByOrg");
  const [menu, setMenu] = useState<{ app: string; page: Page | null | undefined } | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [notice, setNotice] = useState<(NonNullable<Notice> & { open?: string }) | null>(null);
  const pagePath = (app: AppRow, page: string) => `${databasePath(app.databaseName ?? "", app.database ?? "")}?p=${encodeURIComponent(page)}`;
  const [addAsPage] = useSingleFlight(async (app: AppRow) => {
    setMenu(null);
    try {
      const page = await cloud.mutation<string>("pages:insert", { database: app.database, name: app.title, type: "app", app: app._id });
      setNotice({ text: "Added as a page", error: false, open: typeof page === "string" ? pagePath(app, page) : undefined });
    } catch (e) {
      setNotice({ text: messageOr(e, "Error adding app"), error: true });
    }
  });
  if (apps === undefined) return null;
  const available = appsAvailable(policies, known);
  const rows = rowsOf<AppRow>(apps);

  const openMenu = async (app: AppRow) => {
    if (menu?.app === app._id) return setMenu(null);
    setMenu({ app: app._id, page: app.database ? undefined : null });
    if (!app.database) return;
    const pages = await cloud.query<unknown>("pages:getManyByDatabase", { database: app.database }).catch(() => null);
    const page = rowsOf<Page>(pages).find((p) => p.type === "app" && p.app === app._id) ?? null;
    setMenu((m) => (m?.app === app._id ? { ...m, page } : m));
  };
  const run = async (call: () => Promise<unknown>, failure: string, done?: string) => {
    setMenu(null);
    try {
      await call();
      if (done) setNotice({ text: done, error: false });
    } catch (e) {
      setNotice({ text: messageOr(e, failure), error: true });
    }
  };

  return (
    <section aria-label="Apps">
      <SectionHead
        title="Apps"
        text="Apps are interactive web pages that agents build. Each one has its own address. Only the people who can read its database can open it, and an app built in a chat without a database is only for the person who built it."
      />
      {rows.length === 0 && <p>No apps in this organization yet.</p>}
      <NoticeLine notice={notice} />
      {notice?.open && (
        <button type="button" onClick={() => void navigate(notice.open as string)}>
          Open
        </button>
      )}
      <ul style={{ listStyle: "none", padding: 0 }}>
        {rows.map((app) => {
          const status = app.status !== "live" ? APP_STATUS[app.status] : undefined;
          const open = menu?.app === app._id ? menu : null;
          return (
            <li key={app._id} aria-label={app.title} style={{ display: "flex", gap: 8, alignItems: "center", padding: "6px 0" }}>
              <button type="button" onClick={() => void account.openExternal(app.url)} style={{ textAlign: "left", flex: 1 }}>
                <div>{app.title}</div>
                <div style={{ opacity: 0.6, fontSize: 13 }}>{appDetails(app)}</div>
              </button>
              {status && <span role={status.error ? "alert" : undefined}>{status.label}</span>}
              {app.public && <span>Public</span>}
              <button type="button" aria-label={`More for ${app.title}`} onClick={() => void openMenu(app)}>
                …
              </button>
              {open && (
                <div role="menu">
                  <button type="button" role="menuitem" onClick={() => (setMenu(null), void account.openExternal(app.url))}>
                    Open in browser
                  </button>
                  <button type="button" role="menuitem" onClick={() => void run(() => navigator.clipboard.writeText(app.url), "Error copying link", "Link copied")}>
                    Copy link
                  </button>
                  {open.page ? (
                    <button type="button" role="menuitem" onClick={() => (setMenu(null), void navigate(pagePath(app, (open.page as Page)._id)))}>
                      Open page
                    </button>
                  ) : (
                    open.page === null &&
                    app.database &&
                    available &&
                    canWrite(app) && (
                      <button type="button" role="menuitem" onClick={() => void addAsPage(app)}>
                        Add as page
                      </button>
                    )
                  )}
                  {canWrite(app) && (
                    <>
                      <button type="button" role="menuitem" onClick={() => (setMenu(null), setDialog({ kind: "rename", app }))}>
                        Rename…
                      </button>
                      <button type="button" role="menuitem" onClick={() => (setMenu(null), setDialog({ kind: "address", app }))}>
                        Custom address…
                      </button>
                      {app.status === "paused" && (
                        <button type="button" role="menuitem" onClick={() => void run(() => cloud.mutation("apps:resume", { app: app._id }), "Error resuming builds")}>
                          Resume builds
                        </button>
                      )}
                    </>
                  )}
                  {app.removable && (
                    <button type="button" role="menuitem" onClick={() => (setMenu(null), setDialog({ kind: "delete", app, page: open.page ?? undefined }))}>
                      Delete…
                    </button>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ul>
      {dialog && (
        <AppDialog
          dialog={dialog}
          onClose={() => setDialog(null)}
          onDone={(text) => {
            setDialog(null);
            setNotice({ text, error: false });
          }}
        />
      )}
    </section>
  );
}
