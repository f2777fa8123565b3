import { create } from "zustand";
import type { CloudClient } from "../cloud/client";

interface MemberState {
  /** The member's role in the active organisation: undefined until the backend answers, null without one. */
  role: string | null | undefined;
  userId: string | null;
}

export const useMemberStore = create<MemberState>(() => ({ role: undefined, userId: null }));

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

/** Follows the member's role and user id while signed in; answers the function that stops. */
export function followMember(cloud: CloudClient): () => void {
  const stops = [
    cloud.watch<{ role?: unknown } | null>("organization:get", {}, (org) => useMemberStore.setState({ role: text(org?.role) })),
    cloud.watch<{ _id?: unknown; id?: unknown } | null>("user:get", {}, (user) =>
      useMemberStore.setState({ userId: text(user?._id) ?? text(user?.id) }),
    ),
  ];
  return () => {
    for (const stop of stops) stop();
    useMemberStore.setState({ role: undefined, userId: null });
  };
}
