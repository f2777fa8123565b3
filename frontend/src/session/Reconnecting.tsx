import { useEffect, useRef, useState, type ReactNode } from "react";
import { useCloudAuthStore } from "./cloudAuth";

const SHOW_AFTER_MS = 1_000;
const GIVE_UP_AFTER_MS = 15_000;

/** The backend refuses a request whose token it no longer accepts with this error. */
export function isUnauthenticated(error: unknown): boolean {
  return error instanceof Error && error.message.includes("Unauthenticated");
}

/** A view's failure, given as its text: "Reconnecting…" while an unauthenticated one may yet recover, else the view's own fallback. */
export function FailedView({ error, retry, children }: { error: string | null; retry(): void; children: ReactNode }) {
  return error !== null && isUnauthenticated(new Error(error)) ? <Reconnecting retry={retry} fallback={children} /> : <>{children}</>;
}

/**
 * What a view shows while its data waits for the cloud to accept this
 * session again: "Reconnecting…" after a moment, one retry once the
 * authentication is back, and the view's own fallback when it does not come.
 * A session the backend no longer knows is ended instead.
 */
export function Reconnecting({ retry, fallback }: { retry(): void; fallback: ReactNode }) {
  const authenticated = useCloudAuthStore((s) => s.authenticated);
  const [visible, setVisible] = useState(false);
  const [gaveUp, setGaveUp] = useState(false);
  const lostSinceMount = useRef(false);
  const retried = useRef(false);

  useEffect(() => {
    const show = setTimeout(() => setVisible(true), SHOW_AFTER_MS);
    const giveUp = setTimeout(() => setGaveUp(true), GIVE_UP_AFTER_MS);
    const { hasSession, recover, endSession } = useCloudAuthStore.getState();
    if (hasSession === false && endSession) endSession();
    else if (recover) recover();
    else setGaveUp(true);
    return () => {
      clearTimeout(show);
      clearTimeout(giveUp);
    };
  }, []);

  useEffect(() => {
    if (!authenticated) {
      lostSinceMount.current = true;
      return;
    }
    if (lostSinceMount.current && !retried.current) {
      retried.current = true;
      retry();
    }
  }, [authenticated, retry]);

  if (gaveUp) return <>{fallback}</>;
  return (
    <div role="status" style={{ opacity: visible ? 1 : 0, transition: "opacity 200ms" }}>
      Reconnecting…
    </div>
  );
}
