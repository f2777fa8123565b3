import type { CloudClient } from "../cloud/client";
import { granted, revoked, type AccessEntry, type Permission } from "./access";
import { dropOverride, overrideAccess, type ShareKind } from "./cache";
import { databaseUrl } from "../navigation/urls";

export interface ShareApp {
  _id: string;
  title: string;
  url?: string;
  /** Whether the app can be published at its own address. */
  publishable: boolean;
}

export interface ShareResource {
  id: string;
  name: string;
  /** A database kept on this computer: it cannot be shared. */
  local: boolean;
  access: AccessEntry[];
}

/** What the share panel asks of one kind of item. */
export interface ShareAdapter {
  kind: ShareKind;
  grantPublic?(): Promise<void>;
  revokePublic?(): Promise<void>;
  grantOrg(permission: Permission): Promise<void>;
  revokeOrg(): Promise<void>;
  grantUser(user: string, permission: Permission): Promise<void>;
  revokeUser(user: string): Promise<void>;
  supportsCopyLink: boolean;
  /** The link's path on the web application, where the kind has one. */
  copyLinkHref?: string;
  /** The function answering the item's apps, where the kind has any. */
  appsQuery?: { name: string; args: Record<string, unknown> };
}

/** A database's path: its name's slug, a hyphen and its id, or the id alone for an empty slug. */
export function databasePath(name: string, id: string): string {
  return databaseUrl({ _id: id, name });
}

const FIELD: Record<ShareKind, string> = { database: "database", folder: "folder", skill: "skill" };
const MODULE: Record<ShareKind, string> = { database: "databases", folder: "folders", skill: "skills" };

/**
 * The adapter of one item: each call lays its change over the item's list at
 * once and takes it back when the backend refuses.
 */
export function shareAdapter(
  cloud: CloudClient,
  kind: ShareKind,
  resource: ShareResource,
  link: { page?: string; present?: boolean } = {},
): ShareAdapter {
  const id = resource.id;
  let current = resource.access;
  const call = async (fn: string, args: Record<string, unknown>, next: AccessEntry[]) => {
    const before = current;
    current = next;
    overrideAccess(kind, id, next);
    try {
      await cloud.mutation(`${MODULE[kind]}:${fn}`, { [FIELD[kind]]: id, ...args });
    } catch (error) {
      current = before;
      dropOverride(kind, id);
      throw error;
    }
  };
  const adapter: ShareAdapter = {
    kind,
    grantOrg: (permission) => call("grantOrgAccess", { permission }, granted(current, { group: "org" }, permission)),
    revokeOrg: () => call("revokeOrgAccess", {}, revoked(current, { group: "org" })),
    grantUser: (user, permission) => call("grantUserAccess", { user, permission }, granted(current, { user }, permission)),
    revokeUser: (user) => call("revokeUserAccess", { user }, revoked(current, { user })),
    supportsCopyLink: kind === "database",
  };
  if (kind === "skill") return adapter;
  adapter.grantPublic = () => call("grantPublicAccess", { permission: "read-only" }, granted(current, { group: "public" }, "read-only"));
  adapter.revokePublic = () => call("revokePublicAccess", {}, revoked(current, { group: "public" }));
  if (kind === "database") {
    const params = new URLSearchParams();
    if (link.page) params.set("p", link.page);
    if (link.present) params.set("present", "1");
    const query = params.toString();
    adapter.copyLinkHref = databasePath(resource.name, id) + (query ? `?${query}` : "");
    adapter.appsQuery = { name: "apps:getManyByDatabases", args: { databases: [id] } };
  } else {
    adapter.appsQuery = { name: "apps:getManyByFolder", args: { folder: id } };
  }
  return adapter;
}
