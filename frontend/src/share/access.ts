/** Who may read, write or manage a database, folder or skill, as its access list says. */

export const PERMISSIONS = ["disabled", "no-access", "read-only", "read-and-write", "full-access"] as const;
export type Permission = (typeof PERMISSIONS)[number];

export const PERMISSION_LABELS: Record<Permission, string> = {
  disabled: "Disabled",
  "no-access": "No access",
  "read-only": "Read only",
  "read-and-write": "Read and write",
  "full-access": "Full access",
};

export interface AccessEntry {
  group?: "org" | "public";
  user?: string;
  permission: Permission;
  /** The folder the entry is inherited from; absent for an entry set on the item itself. */
  source?: string;
}

export const rank = (p: Permission): number => PERMISSIONS.indexOf(p);
export const higher = (a: Permission, b: Permission): Permission => (rank(a) >= rank(b) ? a : b);
const isPermission = (v: unknown): v is Permission => typeof v === "string" && (PERMISSIONS as readonly string[]).includes(v);

/** The entries of an untrusted list that are well formed; anything else is left out. */
export function readAccess(value: unknown): AccessEntry[] {
  if (!Array.isArray(value)) return [];
  const out: AccessEntry[] = [];
  for (const raw of value) {
    if (typeof raw !== "object" || raw === null) continue;
    const { group, user, permission, source } = raw as Record<string, unknown>;
    if (!isPermission(permission)) continue;
    const entry: AccessEntry = { permission };
    if (group === "org" || group === "public") entry.group = group;
    else if (typeof user === "string" && user) entry.user = user;
    else continue;
    if (typeof source === "string" && source) entry.source = source;
    out.push(entry);
  }
  return out;
}

type Who = { group: "org" | "public" } | { user: string };
const matches = (entry: AccessEntry, who: Who): boolean =>
  "group" in who ? entry.group === who.group : entry.user === who.user;

/** The permission set on the item itself for `who`, or `fallback`. */
export function ownPermission(list: readonly AccessEntry[], who: Who, fallback: Permission = "disabled"): Permission {
  return list.find((e) => matches(e, who) && e.source === undefined)?.permission ?? fallback;
}

/** The highest ranked entry for `who` inherited from a folder, with its source; null without one. */
export function inherited(list: readonly AccessEntry[], who: Who): { permission: Permission; source: string } | null {
  let best: { permission: Permission; source: string } | null = null;
  for (const e of list)
    if (matches(e, who) && e.source !== undefined && (!best || rank(e.permission) > rank(best.permission)))
      best = { permission: e.permission, source: e.source };
  return best;
}

/** What `user` may do with the item: the organisation's and the public's own grants, their own, then what they inherit. */
export function effectivePermission(list: readonly AccessEntry[], user: string): Permission {
  const shared = higher(ownPermission(list, { group: "org" }), ownPermission(list, { group: "public" }));
  const own = ownPermission(list, { user }, "no-access");
  // An own "no-access" ranks below everything here: it never lowers what the organisation grants.
  const first = shared === "disabled" || (own !== "no-access" && rank(own) > rank(shared)) ? own : shared;
  const from = inherited(list, { user });
  if (!from) return first;
  return first === "no-access" ? from.permission : higher(first, from.permission);
}

export const mayManage = (list: readonly AccessEntry[], user: string | null): boolean =>
  user !== null && effectivePermission(list, user) === "full-access";

export interface Choice {
  permission: Permission;
  label: string;
  selectable: boolean;
}

const choice = (permission: Permission, selectable: boolean): Choice => ({ permission, label: PERMISSION_LABELS[permission], selectable });

/** The public choices: "Disabled" is not selectable while a public permission is inherited. */
export function publicChoices(list: readonly AccessEntry[]): Choice[] {
  return [choice("disabled", !inherited(list, { group: "public" })), choice("read-only", true)];
}

/** The organisation's choices: none below what it inherits. */
export function orgChoices(list: readonly AccessEntry[]): Choice[] {
  const from = inherited(list, { group: "org" });
  const floor = from?.permission ?? "disabled";
  return [
    choice("disabled", !from),
    choice("read-only", rank(floor) <= rank("read-only")),
    choice("read-and-write", rank(floor) <= rank("read-and-write")),
  ];
}

/** What a member has at least, whatever their own entry says. */
export function memberFloor(list: readonly AccessEntry[], user: string): Permission {
  return higher(
    higher(ownPermission(list, { group: "org" }), ownPermission(list, { group: "public" })),
    inherited(list, { user })?.permission ?? "disabled",
  );
}

export function memberChoices(list: readonly AccessEntry[], user: string): Choice[] {
  const floor = memberFloor(list, user);
  const choices = [
    choice("full-access", true),
    choice("read-and-write", rank(floor) <= rank("read-and-write")),
    choice("read-only", rank(floor) <= rank("read-only")),
  ];
  if (floor === "disabled") choices.push(choice("no-access", true));
  return choices;
}

/** The list after a grant: the matching own entry is replaced or one is appended; inherited entries stay. */
export function granted(list: readonly AccessEntry[], who: Who, permission: Permission): AccessEntry[] {
  const entry: AccessEntry = { ...who, permission };
  const at = list.findIndex((e) => matches(e, who) && e.source === undefined);
  return at < 0 ? [...list, entry] : list.map((e, i) => (i === at ? entry : e));
}

/** The list after a revocation: only the own entry goes. */
export const revoked = (list: readonly AccessEntry[], who: Who): AccessEntry[] =>
  list.filter((e) => !(matches(e, who) && e.source === undefined));
