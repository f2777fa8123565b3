import { useCallback, useEffect, useState } from "react";
import { useSingleFlight } from "../../actions/singleFlight";
import { getPlatform } from "../../platform/context";
import { Confirm } from "../../settings/Confirm";
import { useSyncAccess } from "../../settings/decisions";
import { usePoliciesStore } from "../../settings/policies";
import { useSettingsHost } from "../../settings/SettingsHost";
import { Field, ItemList, ItemRow, Outcome, SectionHead, SettingRow, SettingsGroup, Switch, SyncRows } from "../../settings/SyncRows";
import { Badge, Button, EmptyState, ErrorState, IconButton, Input, NativeSelect } from "../../ui";
import { Pencil, Plug, Plus, RefreshCw, Trash2 } from "lucide-react";
import { TransferRows, type TransferWords } from "../../settings/TransferRows";
import { allowedByPolicy } from "./agents";
import { connectorErrorText, mergeConnectors } from "./cloud";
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
import { isDeviceConnectorId } from "./store";
import { copyAllToDevice, copyToDevice, moveAllToCloud } from "./transfer";
import type { CloudConnector, ConnectorAuth, ConnectorHeader, DeviceConnector } from "./types";

type Place = "cloud" | "device";

const WORDS: TransferWords = { noun: "connector", plural: "connectors", detail: " with their credentials", skipReason: "a connector with that identifier" };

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
  place,
  taken,
  onSave,
  onCancel,
}: {
  initial: DeviceConnector | null;
  /** Where the connector is kept; the cloud can reach fewer servers and carry shorter header values. */
  place: Place;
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
  const url = checkUrl(draft.url, place);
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

  // Untouched stored headers are kept as they are; once any changes, saving replaces them all.
  const headerProblems =
    draft.kind === "headers" && authChanged ? checkHeaders(draft.headers, place) : [];

  const [save, saving] = useSingleFlight(async () => {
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
      setError(connectorErrorText(e));
    }
  });
  const setHeader = (i: number, patch: Partial<ConnectorHeader>) =>
    setDraft((d) => ({
      ...d,
      headers: d.headers.map((h, j) => (j === i ? { ...h, ...patch } : h)),
    }));

  return (
    <form
      aria-label={initial ? "Edit connector" : "Add MCP server"}
      className="flex flex-col gap-4"
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <SectionHead title={initial ? "Edit connector" : "Add MCP server"} text="An MCP server whose tools your agents can call." />
      <Field label="Name" problem={tried ? nameProblem : null}>
        <Input value={draft.name} maxLength={64} disabled={!!initial?.preset} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
      </Field>
      <Field label="Server URL" problem={tried && "error" in url ? url.error : null}>
        <Input value={draft.url} placeholder="https://example.com/mcp" disabled={!!initial?.preset} onChange={(e) => setDraft({ ...draft, url: e.target.value })} />
      </Field>
      <Field label="Authorization">
        <NativeSelect value={draft.kind} onChange={(e) => setDraft({ ...draft, kind: e.target.value as Draft["kind"] })}>
          <option value="none">None</option>
          <option value="headers">Custom headers</option>
          <option value="oauth">OAuth</option>
        </NativeSelect>
      </Field>
      {draft.kind === "oauth" && (
        <div className="flex flex-col gap-3 rounded-lg border border-border bg-surface p-3">
          <div className="grid grid-cols-2 gap-3">
            <Field label="Client ID">
              <Input value={draft.clientId} onChange={(e) => setDraft({ ...draft, clientId: e.target.value })} />
            </Field>
            <Field label="Client secret">
              <Input type="password" value={draft.clientSecret} onChange={(e) => setDraft({ ...draft, clientSecret: e.target.value })} />
            </Field>
          </div>
          <p className="m-0 text-sm text-muted-foreground">
            Client registration is automatic when the server supports it.
            Servers that need a manual client use this callback URL:
          </p>
          <code className="rounded-md border border-border bg-muted px-2 py-1 font-mono text-xs break-all">{callbackAddress()}</code>
        </div>
      )}
      {initial && initial.auth.kind !== "none" && (
        <p className="m-0 text-sm text-muted-foreground">Stored credentials are kept unless you change something here.</p>
      )}
      {draft.kind === "headers" && draft.headers.length > 0 && (
        <div className="flex flex-col gap-2">
          {draft.headers.map((h, i) => (
            <div key={i} className="flex flex-col gap-1">
              <div className="grid grid-cols-[minmax(0,2fr)_minmax(0,3fr)] gap-2">
                <Input aria-label="Header name" placeholder="Header" value={h.name} maxLength={128} onChange={(e) => setHeader(i, { name: e.target.value })} />
                <Input aria-label="Header value" placeholder={h.stored ? "Stored value" : "Value"} type="password" value={h.value} onChange={(e) => setHeader(i, { value: e.target.value })} />
              </div>
              {tried && headerProblems[i] && (
                <p role="alert" className="m-0 text-sm text-destructive">
                  {headerProblems[i]}
                </p>
              )}
            </div>
          ))}
        </div>
      )}
      {draft.kind === "headers" && draft.headers.length < MAX_HEADERS && (
        <Button
          variant="subtle"
          size="sm"
          className="self-start"
          onClick={() =>
            setDraft({
              ...draft,
              headers: [...draft.headers, { name: "", value: "" }],
            })
          }
        >
          <Plus aria-hidden />
          Add header
        </Button>
      )}
      {error && <Outcome text={error} error />}
      <div className="flex justify-end gap-2">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="primary" type="submit" disabled={saving}>
          Save
        </Button>
      </div>
    </form>
  );
}

/** One connector as the list shows it: where it is kept, and whether this member may change it. */
interface Row {
  c: DeviceConnector;
  place: Place;
  readOnly: boolean;
}

/** The connectors of the cloud and of this device: their list, switch, actions, editor, and moving between the two. */
export function ConnectorsSection() {
  const host = useSettingsHost();
  const connectors = connectorsFor(host.kv, host.cloud);
  const { store, cloud } = connectors;
  const policies = usePoliciesStore((s) => s.policies);
  const access = useSyncAccess("connectors");
  const [list, setList] = useState<DeviceConnector[] | null>(null);
  const [inCloud, setInCloud] = useState<CloudConnector[]>([]);
  const [editing, setEditing] = useState<Row | "new" | null>(null);
  const [deleting, setDeleting] = useState<Row | null>(null);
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

  const [failure, setFailure] = useState<{ error: unknown; cloud: boolean } | null>(null);
  const [attempt, setAttempt] = useState(0);
  const reload = useCallback(
    () =>
      void store.list().then(
        (found) => {
          setList(found);
          setFailure((f) => (f && !f.cloud ? null : f));
        },
        (error) => {
          console.warn("[connectors] device connectors not listed", error);
          setFailure({ error, cloud: false });
        },
      ),
    [store],
  );
  useEffect(() => {
    reload();
    return store.subscribe(reload);
  }, [store, reload, attempt]);
  useEffect(
    () =>
      cloud.watch(
        (found) => {
          setInCloud(found);
          setFailure((f) => (f?.cloud ? null : f));
        },
        (error) => {
          console.warn("[connectors] cloud connectors unavailable", error);
          setInCloud([]);
          setFailure((f) => f ?? { error, cloud: true });
        },
      ),
    [cloud, attempt],
  );

  const device = list ?? [];
  const all = [...inCloud, ...device];
  // New connectors go to the cloud while writing there is allowed.
  const target: Place = access.write ? "cloud" : "device";

  const run = async (action: () => Promise<string | void>) => {
    try {
      const text = await action();
      if (text) setNotice(text);
    } catch (e) {
      setNotice(connectorErrorText(e));
    }
  };
  const connect = (row: Pick<Row, "c" | "place">) =>
    run(async () => {
      const platform = getPlatform();
      const address =
        row.place === "cloud"
          ? await cloud.beginOAuth(row.c._id)
          : await beginSignIn(row.c._id, `${platform.config.webAppOrigin}/connectors/callback`, {
              store,
              cloud: host.cloud,
              scheme: platform.config.deepLinkScheme,
            });
      await platform.openExternal(address);
      return "Continue in the browser to authorize the connector.";
    });
  // A device connector's failure shows the server's own text, which is also kept as its status.
  const refresh = (row: Pick<Row, "c" | "place">) =>
    run(() => (row.place === "cloud" ? cloud.refresh(row.c) : connectors.refresh(row.c._id)));
  const update = (row: Row, patch: { name?: string; url?: string; auth?: ConnectorAuth; enabled?: boolean }): Promise<DeviceConnector> =>
    row.place === "cloud"
      ? cloud.update(row.c, patch).then(() => ({ ...row.c, ...patch, updated_at: Date.now() }))
      : store.update(row.c._id, patch);

  /** Adds where new connectors go; answers its row. */
  const add = async (input: { name: string; slug: string; url: string; auth: ConnectorAuth; preset?: string }): Promise<Pick<Row, "c" | "place">> =>
    target === "cloud" ? { c: await cloud.insert(input), place: "cloud" } : { c: await store.add(input), place: "device" };
  // After adding or changing its authorisation an OAuth connector is connected; any other is refreshed.
  const settle = (row: Pick<Row, "c" | "place">) => (row.c.auth.kind === "oauth" ? connect(row) : refresh(row));

  const [addPreset] = useSingleFlight((p: ConnectorPreset, headerValue?: string) =>
    run(async () => {
      const auth: ConnectorAuth =
        p.auth === "oauth" ? { kind: "oauth" } : p.auth === "none" ? { kind: "none" } : { kind: "headers", headers: [{ name: p.auth.header, value: headerValue ?? "" }] };
      await settle(await add({ name: p.name, slug: p.id, url: p.url, auth, preset: p.id }));
    }),
  );

  // The cloud's list matters only while its connectors are read; without them this computer's still show.
  if (failure && (!failure.cloud || access.read))
    return (
      <section aria-label="Connectors">
        <SectionHead title="Connectors" text="Connect MCP servers whose tools your agents can use." />
        <ErrorState
          title="Connectors could not be loaded"
          description={connectorErrorText(failure.error)}
          onRetry={() => {
            setFailure(null);
            setAttempt((n) => n + 1);
          }}
        />
      </section>
    );

  if (presetEditing && typeof presetEditing.auth === "object") {
    const p = presetEditing;
    const header = (p.auth as { header: string; placeholder?: string }).header;
    return (
      <form
        aria-label={`Add ${p.name}`}
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          const value = String(new FormData(e.currentTarget).get("value") ?? "");
          setPresetEditing(null);
          void addPreset(p, value);
        }}
      >
        <SectionHead title={`Add ${p.name}`} text={p.description ?? "Connect this server with its key."} />
        <Field label={header}>
          <Input name="value" type="password" placeholder={(p.auth as { placeholder?: string }).placeholder} required />
        </Field>
        <div className="flex justify-end gap-2">
          <Button onClick={() => setPresetEditing(null)}>Cancel</Button>
          <Button variant="primary" type="submit">
            Save
          </Button>
        </div>
      </form>
    );
  }

  if (editing) {
    const row = editing === "new" ? null : editing;
    return (
      <Editor
        initial={row?.c ?? null}
        place={row?.place ?? target}
        taken={new Set(all.map((c) => c.slug))}
        onCancel={() => setEditing(null)}
        onSave={async ({ name, url, auth, slug }) => {
          if (!row) {
            const added = await add({ name, slug, url, auth: auth ?? { kind: "none" } });
            setEditing(null);
            await settle(added);
            return;
          }
          const saved = { c: await update(row, { name, url, ...(auth ? { auth } : {}) }), place: row.place };
          setEditing(null);
          await (auth ? settle(saved) : refresh(saved));
        }}
      />
    );
  }

  const here = new Set(device.map((c) => c.slug));
  const cloudSlugs = new Set(inCloud.map((c) => c.slug));
  const rows: Row[] = mergeConnectors(access.read ? inCloud : [], device).map((c) =>
    isDeviceConnectorId(c._id) ? { c, place: "device", readOnly: false } : { c, place: "cloud", readOnly: !access.write },
  );
  const deps = { store, cloud };

  const custom = policies.customConnectors !== "forbidden";
  const offered = offeredPresets(presets, all, policies);
  return (
    <section aria-label="Connectors">
      <SectionHead title="Connectors" text="Connect MCP servers whose tools your agents can use.">
        {custom && (
          <Button variant="primary" size="sm" onClick={() => setEditing("new")}>
            <Plus aria-hidden />
            Add MCP server
          </Button>
        )}
      </SectionHead>
      <div className="flex flex-col gap-5">
        <div>
          <SyncRows kind="connectors" />
          <TransferRows
            kind="connectors"
            words={WORDS}
            localOnly={device.filter((c) => !cloudSlugs.has(c.slug)).length}
            cloudOnly={inCloud.filter((c) => !here.has(c.slug)).length}
            move={() => moveAllToCloud(inCloud, deps)}
            copy={() => copyAllToDevice(inCloud, deps)}
          />
        </div>
        {notice && (
          <p role="status" className="m-0 rounded-md border border-border bg-muted px-3 py-2 text-sm break-words">
            {notice}
          </p>
        )}
        {deleting && (
          <Confirm
            title="Delete connector"
            text={`"${deleting.c.name}" and its stored credentials will be permanently deleted.`}
            onCancel={() => setDeleting(null)}
            onConfirm={() => {
              const { c, place } = deleting;
              setDeleting(null);
              void run(() => (place === "cloud" ? cloud.remove(c._id) : store.remove(c._id)));
            }}
          />
        )}
        {rows.length === 0 ? (
          <EmptyState className="w-full max-w-none rounded-lg border border-dashed border-border py-8" icon={<Plug />} title="No connectors yet" description="Add an MCP server and your agents can use its tools." />
        ) : (
          <ItemList>
            {rows.map((row) => {
              const { c } = row;
              const badge = statusBadge(c);
              const headers = c.auth.kind === "headers" ? c.auth.headers.map((h) => `${h.name}: ${maskedValue(h.value)}`).join(" · ") : "";
              return (
                <ItemRow
                  key={c._id}
                  label={c.name}
                  icon={<Plug aria-hidden />}
                  title={c.name}
                  meta={
                    <>
                      <span>{c.url}</span>
                      {headers && <span className="ml-2 font-mono">{headers}</span>}
                    </>
                  }
                  badges={
                    <>
                      {row.place === "device" && <Badge>On this device</Badge>}
                      {badge && (
                        <Badge variant={badge.text === "Not connected" ? "warning" : "destructive"} title={badge.title}>
                          {badge.text}
                        </Badge>
                      )}
                    </>
                  }
                >
                  {row.readOnly ? (
                    <Button size="sm" onClick={() => void run(async () => `${(await copyToDevice(c, deps)).name} copied to this device.`)}>
                      Copy to this device
                    </Button>
                  ) : (
                    <>
                      {c.auth.kind === "oauth" && (
                        <Button size="sm" onClick={() => void connect(row)}>
                          {c.auth.tokens ? "Reconnect" : "Connect"}
                        </Button>
                      )}
                      <IconButton size="sm" variant="subtle" label="Refresh tools" icon={<RefreshCw />} onClick={() => void refresh(row)} />
                      {(!c.preset || c.auth.kind === "headers") && <IconButton size="sm" variant="subtle" label="Edit" icon={<Pencil />} onClick={() => setEditing(row)} />}
                      {!c.preset && <IconButton size="sm" variant="subtle" label="Delete" icon={<Trash2 />} className="hover:text-destructive" onClick={() => setDeleting(row)} />}
                    </>
                  )}
                  {allowedByPolicy(c, policies) ? (
                    <Switch
                      label={`Enable ${c.name}`}
                      checked={c.enabled}
                      disabled={row.readOnly}
                      onChange={() =>
                        void run(async () => {
                          await update(row, { enabled: !c.enabled });
                          // Turning on an OAuth connector that cannot sign in yet starts its sign-in.
                          if (!c.enabled && c.auth.kind === "oauth" && (!c.auth.tokens || badge?.text === "Unauthorized")) await connect(row);
                        })
                      }
                    />
                  ) : (
                    <span className="text-xs text-muted-foreground">Disabled by your organization</span>
                  )}
                </ItemRow>
              );
            })}
          </ItemList>
        )}
        {offered.length > 0 && (
          <SettingsGroup title="Available connectors">
            {offered.map((p) => (
              <div key={p.id} aria-label={p.name}>
                <SettingRow title={p.name} text={p.description}>
                  <Button size="sm" onClick={() => (typeof p.auth === "object" ? setPresetEditing(p) : void addPreset(p))}>
                    Add {p.name}
                  </Button>
                </SettingRow>
              </div>
            ))}
          </SettingsGroup>
        )}
        {!custom && <p className="m-0 text-sm text-muted-foreground">Your organization does not allow custom connectors.</p>}
      </div>
    </section>
  );
}
