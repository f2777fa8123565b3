// The cloud's connector functions as an in-memory table, shared by the
// loopback stub and the front end's FakeCloud so that both answer alike.
// The cloud keeps a connector's credentials; what it lists shows header
// values only by their first 4 characters and tokens without their secrets.

const SLUG_TAKEN = "A connector with this identifier already exists.";
const UNKNOWN = "Unknown connector.";

function redacted(auth) {
  if (auth?.kind === "headers") return { kind: "headers", headers: auth.headers.map((h) => ({ name: h.name, value: String(h.value ?? "").slice(0, 4) })) };
  if (auth?.kind === "oauth") {
    const { clientSecret: _secret, tokens, ...rest } = auth;
    return tokens ? { ...rest, tokens: { expiresAt: tokens.expiresAt } } : rest;
  }
  return auth ?? { kind: "none" };
}

function headersOf(auth) {
  if (auth?.kind === "headers") return Object.fromEntries(auth.headers.map((h) => [h.name, h.value]));
  if (auth?.kind === "oauth" && auth.tokens?.access) return { Authorization: `Bearer ${auth.tokens.access}` };
  return {};
}

/**
 * A table of cloud connectors and the functions that read and write it.
 * `changed()` is called after every write; `authorizeUrl(record)` names the
 * address `connectors:beginOAuth` answers.
 */
export function cloudConnectorTable({ changed = () => {}, now = Date.now, authorizeUrl = (c) => `https://auth.example/authorize?connector=${c._id}` } = {}) {
  const records = new Map();
  let next = 1;
  const find = (id) => {
    const record = records.get(id);
    if (!record) throw new Error(UNKNOWN);
    return record;
  };
  const add = ({ name, slug, url, auth, preset, tools }) => {
    if ([...records.values()].some((c) => c.slug === slug)) throw new Error(SLUG_TAKEN);
    const record = { _id: `cn_${next++}`, name, slug, url, enabled: true, auth: structuredClone(auth ?? { kind: "none" }), updated_at: now() };
    if (preset !== undefined && preset !== null) record.preset = preset;
    if (tools) record.tools = structuredClone(tools);
    records.set(record._id, record);
    return record;
  };
  const written = (value = null) => {
    changed();
    return value;
  };

  const handlers = {
    "connectors:getMany": () => [...records.values()].map((c) => ({ ...structuredClone(c), auth: redacted(c.auth) })),
    "connectors:insert": (args) => written(add(args)._id),
    "connectors:restore": (args) => written(add(args)._id),
    "connectors:update": ({ connector, name, url, auth, enabled }) => {
      const record = find(connector);
      const newUrl = url !== undefined && url !== record.url;
      if (name !== undefined) record.name = name;
      if (url !== undefined) record.url = url;
      if (enabled !== undefined) record.enabled = enabled;
      if (auth !== undefined) record.auth = structuredClone(auth);
      if (newUrl || auth !== undefined) {
        delete record.tools;
        delete record.status;
      }
      if (newUrl) delete record.preset;
      record.updated_at = now();
      return written();
    },
    "connectors:remove": ({ connector }) => {
      records.delete(connector);
      return written();
    },
    "connectors:updateTools": ({ connector, tools }) => {
      const record = find(connector);
      record.tools = structuredClone(tools);
      record.status = { kind: "ok", checkedAt: now() };
      record.updated_at = now();
      return written();
    },
    "connectors:reveal": ({ connector }) => structuredClone(find(connector).auth),
    "connectors:getToken": ({ connector }) => {
      const record = find(connector);
      return { headers: headersOf(record.auth), expiresAt: record.auth.kind === "oauth" ? (record.auth.tokens?.expiresAt ?? null) : null };
    },
    "connectors:refresh": ({ connector }) => ({ kind: "ok", count: find(connector).tools?.length ?? 0 }),
    "connectors:beginOAuth": ({ connector }) => ({ url: authorizeUrl(find(connector)) }),
  };

  return {
    handlers,
    /** The stored records with their credentials, as the cloud holds them. */
    records: () => [...records.values()].map((c) => structuredClone(c)),
    /** Puts a connector in place as if it had been added earlier; answers its id. */
    put({ status, enabled, ...fields }) {
      const record = add(fields);
      if (status) record.status = structuredClone(status);
      if (enabled === false) record.enabled = false;
      return written(record._id);
    },
  };
}
