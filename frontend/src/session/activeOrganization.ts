import { create } from "zustand";
import type { CloudClient } from "../cloud/client";
import { ACTIVE_ORG_KEY, type Session } from "./session";

export const useActiveOrganizationStore = create<{ organizationId: string | null }>(() => ({ organizationId: null }));

/**
 * Keeps the active organisation while signed in: the remembered one at once,
 * then whatever the backend reports as current, remembered for next time.
 * Answers the function that stops following it.
 */
export function followActiveOrganization(session: Pick<Session, "auth" | "kv">, cloud: CloudClient): () => void {
  const store = useActiveOrganizationStore;
  if (store.getState().organizationId === null) {
    void session.kv
      .get(ACTIVE_ORG_KEY)
      .then((remembered) => {
        if (!remembered || store.getState().organizationId !== null) return;
        store.setState({ organizationId: remembered });
        return session.auth.organization.setActive({ organizationId: remembered });
      })
      .catch((error) => console.warn("[session] active organisation restore failed", error));
  }
  return cloud.watch<{ id?: unknown; _id?: unknown } | null>("organization:get", {}, (current) => {
    const id = current?.id ?? current?._id;
    if (typeof id !== "string" || !id) return;
    store.setState({ organizationId: id });
    session.kv.set(ACTIVE_ORG_KEY, id).catch((error) => console.warn("session org write failed", error));
  });
}
