import { modelLabel, providerById, providerModels, PROVIDERS, selectionText, type ProviderKind } from "./catalogue";

export interface PickerRow {
  value: string;
  model: string;
  kind: ProviderKind;
  label: string;
  detail: string;
  /** The other computer's name; none for this one. */
  computer?: string;
}

export interface PickerGroup {
  id: string;
  label: string;
  keywords: string[];
  rows: PickerRow[];
}

export interface PickerAccount {
  id: string;
  label: string;
  plan?: string;
}

/** Another computer of the user, with what it reported. */
export interface PickerDevice {
  id: string;
  name: string;
  providers: { provider: string; state?: string; models?: string[]; accounts?: PickerAccount[] }[];
}

export interface PickerInput {
  /** The providers usable on this computer, in the catalogue's order. */
  usable: readonly string[];
  /** Models configured for an own-key provider, beside the catalogue's. */
  configuredModels?: Record<string, string[] | undefined>;
  /** This computer's enabled accounts of each subscription provider. */
  accounts?: Record<string, PickerAccount[] | undefined>;
  devices?: readonly PickerDevice[];
  /** A device-local conversation runs only here. */
  localOnly?: boolean;
}

const KIND_ORDER: ProviderKind[] = ["hosted", "key", "subscription"];
const capital = (text: string) => text[0].toUpperCase() + text.slice(1);

function rowsOfPlace(provider: string, models: readonly string[], accounts: PickerAccount[] | null, computer?: { id: string; name: string }): PickerRow[] {
  const known = providerById(provider)!;
  const device = computer?.id;
  const rows: PickerRow[] = [];
  for (const model of models) {
    const base = { model: modelLabel(provider, model), kind: known.kind, ...(computer ? { computer: computer.name } : {}) };
    if (known.kind === "hosted") rows.push({ ...base, value: selectionText({ provider, model }), label: "Cloud", detail: "By Zentrova" });
    else if (known.kind === "key") rows.push({ ...base, value: selectionText({ provider, model, device }), label: "API key", detail: "" });
    else
      for (const account of accounts ?? [])
        rows.push({
          ...base,
          value: selectionText({ provider, model, device, account: account.id }),
          label: account.plan ? capital(account.plan) : "Subscription",
          detail: account.label,
        });
  }
  return rows;
}

/** The picker's rows grouped by model label per provider family, in the catalogue's order. */
export function pickerGroups(input: PickerInput): PickerGroup[] {
  const groups: (PickerGroup & { family: string })[] = [];
  const place = (provider: string, rows: PickerRow[], order: string[]) => {
    const family = providerById(provider)!.brand;
    for (const row of rows) {
      const id = `${family}:${row.model}`;
      let group = groups.find((g) => g.id === id);
      if (!group) {
        group = { id, family, label: row.model, keywords: [], rows: [] };
        // Before the first later label of the family already placed, else after the family's last group.
        const later = order.slice(order.indexOf(row.model) + 1);
        let at = groups.findIndex((g) => g.family === family && later.includes(g.label));
        if (at < 0) {
          const last = groups.map((g) => g.family).lastIndexOf(family);
          at = last < 0 ? groups.length : last + 1;
        }
        groups.splice(at, 0, group);
      }
      const providerLabel = providerById(provider)!.label;
      if (!group.keywords.includes(providerLabel)) group.keywords.push(providerLabel);
      group.rows.push(row);
    }
  };
  for (const p of PROVIDERS) {
    if (!input.usable.includes(p.id)) continue;
    const models = [...new Set([...providerModels(p.id).map((m) => m.id), ...(input.configuredModels?.[p.id] ?? [])])];
    const order = models.map((m) => modelLabel(p.id, m));
    place(p.id, rowsOfPlace(p.id, models, input.accounts?.[p.id] ?? []), order);
  }
  if (!input.localOnly)
    for (const p of PROVIDERS) {
      if (p.kind === "hosted") continue;
      for (const device of input.devices ?? []) {
        const reported = device.providers.find((r) => r.provider === p.id && r.state === "ready");
        if (!reported) continue;
        const models = (reported.models ?? []).filter((m) => typeof m === "string" && m);
        place(p.id, rowsOfPlace(p.id, models, reported.accounts ?? [], device), models.map((m) => modelLabel(p.id, m)));
      }
    }
  for (const g of groups) g.rows.sort((a, b) => KIND_ORDER.indexOf(a.kind) - KIND_ORDER.indexOf(b.kind));
  return groups.map(({ family: _family, ...g }) => g);
}

/** The row of another group that keeps the current row's kind, computer and detail as far as it can. */
export function rowInGroup(group: PickerGroup, current: PickerRow | undefined): PickerRow | undefined {
  if (!current) return group.rows[0];
  const tests: ((r: PickerRow) => boolean)[] = [
    (r) => r.kind === current.kind && r.computer === current.computer && r.detail === current.detail,
    (r) => r.computer === current.computer,
    (r) => r.detail === current.detail,
    (r) => r.kind === current.kind,
  ];
  for (const test of tests) {
    const found = group.rows.find(test);
    if (found) return found;
  }
  return group.rows[0];
}

/** Search over a group's label, its rows' details and computers, and its keywords. */
export function searchGroups(groups: readonly PickerGroup[], text: string): PickerGroup[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [...groups];
  return groups.filter((g) =>
    [g.label, ...g.keywords, ...g.rows.flatMap((r) => [r.detail, r.computer ?? ""])].some((field) => field.toLowerCase().includes(needle)),
  );
}
