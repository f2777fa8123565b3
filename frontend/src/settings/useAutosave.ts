import { useEffect, useRef } from "react";

/**
 * An editor's saving: `changed` saves `delayMs` after the last change, `flush` saves at
 * once (leaving, Escape). Saves run one after another, never side by side, each with the
 * latest `save`.
 */
export function useAutosave(save: () => Promise<void>, delayMs: number) {
  const latest = useRef(save);
  latest.current = save;
  const chain = useRef<Promise<void>>(Promise.resolve());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const flush = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    chain.current = chain.current.then(() => latest.current());
    return chain.current;
  };
  const changed = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void flush(), delayMs);
  };
  return { flush, changed };
}
