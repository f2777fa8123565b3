import { useCallback, useEffect, useState } from "react";
import { getPlatform } from "../../platform/context";
import { Confirm, messageOr } from "../../settings/Confirm";
import { usePoliciesStore } from "../../settings/policies";
import { useSettingsHost } from "../../settings/SettingsHost";
import { allowedByPolicy } from "./agents";
import {
  checkHeaders,
  checkName,
  checkUrl,
  MAX_HEADERS,
  maskedValue,
  slugFor,
} from "./editor";
import { connectorsFor } from "./install";
import { beginSignIn } from "./oauth";
import { offeredPresets, type ConnectorPreset } from "./presets";
import type { ConnectorAuth, ConnectorHeader, DeviceConnector } from "./types";

const FALLBACK = "Something went wrong.";

function statusBadge(
  c: DeviceConnector,
): { text: string; title?: string } | null {
  if (c.status?.kind === "error")
    return c.status.message === "The MCP server rejected the credentials."
      ? { text: "Unauthorized" }
      : { text: "Error", title: c.status.message };
  if (c.auth.kind === "oauth" && !c.auth.tokens)
    return { text: "Not connected" };
  return null;
}

interface Draft {
  name: string;
  url: string;
  kind: "none" | "headers" | "oauth";
  headers: (ConnectorHeader & { stored?: boolean })[];
  clientId: string;
  clientSecret: string;
}

const callbackAddress = (): string => {
  try {
    return `${getPlatform().config.webAppOrigin}/connectors/callback`;
  } catch {
    return "/connectors/callback";
  }
};

function Editor({
  initial,
  taken,
  onSave,
  onCancel,
}: {
  initial: DeviceConnector | null;
  taken: Set<string>;
  onSave(c: {
    name: string;
    url: string;
    auth?: ConnectorAuth;
    slug: string;
  }): Promise<void>;
  onCancel(): void;
}) {
  const [draft, setDraft] = useState<Draft>(() => ({
    name: initial?.name ?? "",
    url: initial?.url ?? "",
    kind: initial?.auth.kind ?? "none",
    headers:
      initial?.auth.kind === "headers"
        ? initial.auth.headers.map((h) => ({
            name: h.name,
            value: "",
            stored: true,
          }))
        : [],
    clientId:
      initial?.auth.kind === "oauth" ? (initial.auth.clientId ?? "") : "",
    clientSecret: "",
  }));
  const [tried, setTried] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameProblem = initial ? null : checkName(draft.name);
  const url = checkUrl(draft.url, "device");
  const headerProblems =
    draft.kind === "headers" ? checkHeaders(draft.headers, "device") : [];
  const authChanged =
    !initial ||
    draft.kind !== initial.auth.kind ||
    draft.headers.some((h) => h.value || !h.stored) ||
    (draft.kind === "oauth" &&
      (draft.clientSecret !== "" ||
        draft.clientId !==
          (initial.auth.kind === "oauth"
            ? (initial.auth.clientId ?? "")
            : "")));

  const save = async () => {
    setTried(true);
    if (nameProblem || "error" in url || headerProblems.some(Boolean)) return;
    const auth: ConnectorAuth | undefined = !authChanged
      ? undefined
      : draft.kind === "headers"
        ? {
            kind: "headers",
            headers: draft.headers
              .filter((h) => h.name.trim())
              .map((h) => ({ name: h.name.trim(), value: h.value })),
          }
        : draft.kind === "oauth"
          ? {
              kind: "oauth",
              ...(draft.clientId.trim()
                ? { clientId: draft.clientId.trim() }
                : {}),
              ...(draft.clientSecret
                ? { clientSecret: draft.clientSecret }
                : {}),
            }
          : { kind: "none" };
    try {
      await onSave({
        name: draft.name.trim(),
        url: url.url,
        auth,
        slug: initial?.slug ?? slugFor(draft.name, taken),
      });
    } catch (e) {
      setError(messageOr(e, FALLBACK));
    }
  };
  const setHeader = (i: number, patch: Partial<ConnectorHeader>) =>
    setDraft((d) => ({
      ...d,
      headers: d.headers.map((h, j) => (j === i ? { ...h, ...patch } : h)),
    }));

  return (
    <form
      aria-label={initial ? "Edit connector" : "Add MCP server"}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <label>
        Name
        <input
          value={draft.name}
          maxLength={64}
          disabled={!!initial?.preset}
          onChange={(e) => setDraft({ ...draft, name: e.target.value })}
        />
      </label>
      {tried && nameProblem && <p role="alert">{nameProblem}</p>}
      <label>
        Server URL
        <input
          value={draft.url}
          disabled={!!initial?.preset}
          onChange={(e) => setDraft({ ...draft, url: e.target.value })}
        />
      </label>
      {tried && "error" in url && <p role="alert">{url.error}</p>}
      <label>
        Authorization
        <select
          value={draft.kind}
          onChange={(e) =>
            setDraft({ ...draft, kind: e.target.value as Draft["kind"] })
          }
        >
          <option value="none">None</option>
          <option value="headers">Custom headers</option>
          <option value="oauth">OAuth</option>
        </select>
      </label>
      {draft.kind === "oauth" && (
        <div>
          <label>
            Client ID
            <input
              value={draft.clientId}
              onChange={(e) => setDraft({ ...draft, clientId: e.target.value })}
            />
          </label>
          <label>
            Client secret
            <input
              type="password"
              value={draft.clientSecret}
              onChange={(e) =>
                setDraft({ ...draft, clientSecret: e.target.value })
              }
            />
          </label>
          <p>
            Client registration is automatic when the server supports it.
            Servers that need a manual client use this callback URL:
          </p>
          <code>{callbackAddress()}</code>
        </div>
      )}
      {initial && initial.auth.kind !== "none" && (
        <p>Stored credentials are kept unless you change something here.</p>
      )}
      {draft.kind === "headers" &&
        draft.headers.map((h, i) => (
          <div key={i}>
            <input
              aria-label="Header name"
              value={h.name}
              maxLength={128}
              onChange={(e) => setHeader(i, { name: e.target.value })}
            />
            <input
              aria-label="Header value"
              type="password"
              value={h.value}
              onChange={(e) => setHeader(i, { value: e.target.value })}
            />
            {tried && headerProblems[i] && (
              <p role="alert">{headerProblems[i]}</p>
            )}
          </div>
        ))}
      {draft.kind === "headers" && draft.headers.length < MAX_HEADERS && (
        <button
          type="button"
          onClick={() =>
            setDraft({
              ...draft,
              headers: [...draft.headers, { name: "", value: "" }],
            })
          }
        >
          Add header
        </button>
      )}
      {error && <p role="alert">{error}</p>}
      <button type="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="submit">Save</button>
    </form>
  );
}

/** The device connectors: their list, switch, actions and editor. */
export function ConnectorsSection() {
  const host = useSettingsHost();
  const connectors = connectorsFor(host.kv, host.cloud);
  const policies = usePoliciesStore((s) => s.policies);
  const [list, setList] = useState<DeviceConnector[] | null>(null);
  const [editing, setEditing] = useState<DeviceConnector | "new" | null>(null);
  const [deleting, setDeleting] = useState<DeviceConnector | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [presets, setPresets] = useState<ConnectorPreset[]>([]);
  const [presetEditing, setPresetEditing] = useState<ConnectorPreset | null>(null);
  useEffect(() => {
    let live = true;
    void (host.connectorPresets?.() ?? Promise.resolve([])).then((found) => {
      // The host's list is the registry's; only complete entries can be added here.
      if (live) setPresets(found.filter((p): p is ConnectorPreset => typeof (p as ConnectorPreset).url === "string"));
    });
    return () => {
      live = false;
    };
  }, [host]);

  const reload = useCallback(
    () => void connectors.store.list().then(setList, () => setList([])),
    [connectors],
  );
  useEffect(() => {
    reload();
    return connectors.store.subscribe(reload);
  }, [connectors, reload]);

  const run = async (action: () => Promise<string | void>) => {
    try {
      const text = await action();
      if (text) setNotice(text);
    } catch (e) {
      setNotice(messageOr(e, FALLBACK));
    }
  };
  const connect = (c: DeviceConnector) =>
    run(async () => {
      const platform = getPlatform();
      const address = await beginSignIn(
        c._id,
        `${platform.config.webAppOrigin}/connectors/callback`,
        {
          store: connectors.store,
          cloud: host.cloud,
          scheme: platform.config.deepLinkScheme,
        },
      );
      await platform.openExternal(address);
      return "Continue in the browser to authorize the connector.";
    });
  // A failure shows the server's own text, which is also kept as the connector's status.
  const refresh = (c: DeviceConnector) => run(() => connectors.refresh(c._id));

  const addPreset = (p: ConnectorPreset, headerValue?: string) =>
    run(async () => {
      const auth: ConnectorAuth =
        p.auth === "oauth" ? { kind: "oauth" } : p.auth === "none" ? { kind: "none" } : { kind: "headers", headers: [{ name: p.auth.header, value: headerValue ?? "" }] };
      const added = await connectors.store.add({ name: p.name, slug: p.id, url: p.url, auth, preset: p.id });
      await (p.auth === "oauth" ? connect(added) : refresh(added));
    });

  if (presetEditing && typeof presetEditing.auth === "object") {
    const p = presetEditing;
    const header = (p.auth as { header: string; placeholder?: string }).header;
    return (
      <form
        aria-label={`Add ${p.name}`}
        onSubmit={(e) => {
          e.preventDefault();
          const value = String(new FormData(e.currentTarget).get("value") ?? "");
          setPresetEditing(null);
          void addPreset(p, value);
        }}
      >
        <label>
          {header}
          <input name="value" type="password" placeholder={(p.auth as { placeholder?: string }).placeholder} required />
        </label>
        <button type="button" onClick={() => setPresetEditing(null)}>
          Cancel
        </button>
        <button type="submit">Save</button>
      </form>
    );
  }

  if (editing)
    return (
      <Editor
        initial={editing === "new" ? null : editing}
        taken={new Set((list ?? []).map((c) => c.slug))}
        onCancel={() => setEditing(null)}
        onSave={async ({ name, url, auth, slug }) => {
          const saved =
            editing === "new"
              ? await connectors.store.add({
                  name,
                  slug,
                  url,
                  auth: auth ?? { kind: "none" },
                })
              : await connectors.store.update(editing._id, {
                  name,
                  url,
                  ...(auth ? { auth } : {}),
                });
          setEditing(null);
          await (saved.auth.kind === "oauth" && (editing === "new" || auth)
            ? connect(saved)
            : refresh(saved));
        }}
      />
    );

  return (
    <section aria-label="Connectors">
      <h2>Connectors</h2>
      <p>Connect MCP servers whose tools your agents can use.</p>
      {notice && <p role="status">{notice}</p>}
      {deleting && (
        <Confirm
          title="Delete connector"
          text={`"${deleting.name}" and its stored credentials will be permanently deleted.`}
          onCancel={() => setDeleting(null)}
          onConfirm={() => {
            const c = deleting;
            setDeleting(null);
            void run(() => connectors.store.remove(c._id));
          }}
        />
      )}
      <ul>
        {(list ?? []).map((c) => {
          const badge = statusBadge(c);
          return (
            <li key={c._id} aria-label={c.name}>
              <span>{c.name}</span> <span>{c.url}</span>{" "}
              <span>On this device</span>
              {badge && <span title={badge.title}>{badge.text}</span>}
              {c.auth.kind === "headers" &&
                c.auth.headers.map((h) => (
                  <span
                    key={h.name}
                  >{`${h.name}: ${maskedValue(h.value)}`}</span>
                ))}
              {allowedByPolicy(c, policies) ? (
                <input
                  type="checkbox"
                  role="switch"
                  aria-label={`Enable ${c.name}`}
                  checked={c.enabled}
                  onChange={() =>
                    void run(async () => {
                      await connectors.store.update(c._id, {
                        enabled: !c.enabled,
                      });
                      // Turning on an OAuth connector that cannot sign in yet starts its sign-in.
                      if (
                        !c.enabled &&
                        c.auth.kind === "oauth" &&
                        (!c.auth.tokens || badge?.text === "Unauthorized")
                      )
                        await connect(c);
                    })
                  }
                />
              ) : (
                <span>Disabled by your organization</span>
              )}
              {c.auth.kind === "oauth" && (
                <button type="button" onClick={() => void connect(c)}>
                  {c.auth.tokens ? "Reconnect" : "Connect"}
                </button>
              )}
              <button type="button" onClick={() => void refresh(c)}>
                Refresh tools
              </button>
              {(!c.preset || c.auth.kind === "headers") && (
                <button type="button" onClick={() => setEditing(c)}>
                  Edit
                </button>
              )}
              {!c.preset && (
                <button type="button" onClick={() => setDeleting(c)}>
                  Delete
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {offeredPresets(presets, list ?? [], policies).map((p) => (
        <div key={p.id} aria-label={p.name}>
          <span>{p.name}</span> <span>{p.description}</span>
          <button type="button" onClick={() => (typeof p.auth === "object" ? setPresetEditing(p) : void addPreset(p))}>
            Add {p.name}
          </button>
        </div>
      ))}
      {policies.customConnectors === "forbidden" ? (
        <p>Your organization does not allow custom connectors.</p>
      ) : (
        <button type="button" onClick={() => setEditing("new")}>
          Add MCP server
        </button>
      )}
    </section>
  );
}
