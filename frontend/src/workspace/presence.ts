import { useEffect } from "react";
import { useCloudQuery, useMutationCall } from "../local/hooks";

export const HEARTBEAT_MS = 15_000;

export interface Presence {
  user?: string;
  name?: string;
  session?: string;
}

/**
 * While a cloud database is open: a heartbeat, the other members present, and a leave
 * when it closes. Local databases have nobody else to show.
 */
export function usePresence(database: string, cloud: boolean, userId: string | null): Presence[] {
  const mutate = useMutationCall();
  useEffect(() => {
    if (!cloud) return;
    const session = crypto.randomUUID();
    const beat = () => void mutate("presences:heartbeat", { database, session }).catch((error) => console.warn("[workspace] presence heartbeat failed", error));
    beat();
    const timer = setInterval(beat, HEARTBEAT_MS);
    return () => {
      clearInterval(timer);
      void mutate("presences:leave", { database, session }).catch((error) => console.warn("[workspace] presence leave failed", error));
    };
  }, [database, cloud, mutate]);
  const present = useCloudQuery<Presence[] | null>("presences:getMany", cloud ? { database } : "skip");
  return (Array.isArray(present) ? present : []).filter((p) => p && p.user !== userId);
}
