import { useSyncExternalStore } from "react";

const NARROW = "(max-width: 640px)";

// One query list for every view: asking the window anew each render costs a style check.
let narrowList: MediaQueryList | null = null;
const narrowQuery = () => (narrowList ??= window.matchMedia(NARROW));

/** Whether the window is as narrow as a phone's, where wide tables give way. */
export function useNarrow(): boolean {
  return useSyncExternalStore(
    (listener) => {
      const list = narrowQuery();
      list.addEventListener?.("change", listener);
      return () => list.removeEventListener?.("change", listener);
    },
    () => narrowQuery().matches,
  );
}
