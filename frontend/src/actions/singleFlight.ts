// One action, one effect: a button that creates something runs its action once
// however fast it is clicked again, until that run has ended.
import { useCallback, useRef, useState } from "react";

/**
 * The action guarded so that calls while a run is in progress do nothing, and whether one is. The guard is a
 * ref, not state: a double click delivers both clicks before the first re-render could disable the button.
 */
export function useSingleFlight<A extends unknown[]>(action: (...args: A) => unknown): [(...args: A) => Promise<void>, boolean] {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const latest = useRef(action);
  latest.current = action;
  const run = useCallback(async (...args: A) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await latest.current(...args);
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return [run, busy];
}
