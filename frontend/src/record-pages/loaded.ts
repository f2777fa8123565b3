import { useCallback, useEffect, useState } from "react";

type Row = Record<string, unknown>;

export type Loaded<T = Row> = { state: "loading" } | { state: "failed" } | { state: "missing" } | { state: "found"; record: T };

/**
 * A record that `load` gives (null: there is none), asked on opening, whenever `load` changes and again on
 * `retry`; `key` names the record, so that an answer for another one is never shown. A null key asks nothing.
 */
export function useLoaded<T>(key: string | null, load: () => Promise<T | null>, what: string): Loaded<T> & { retry(): void } {
  const [attempt, setAttempt] = useState(0);
  const [loaded, setLoaded] = useState<{ key: string; value: Loaded<T> }>({ key: "", value: { state: "loading" } });
  const current = key === null ? null : `${key}|${attempt}`;
  useEffect(() => {
    if (current === null) return;
    let live = true;
    load().then(
      (record) => live && setLoaded({ key: current, value: record === null ? { state: "missing" } : { state: "found", record } }),
      (error) => {
        console.warn(`${what} failed`, error);
        if (live) setLoaded({ key: current, value: { state: "failed" } });
      },
    );
    return () => void (live = false);
  }, [load, current, what]);
  const retry = useCallback(() => setAttempt((a) => a + 1), []);
  return { ...(loaded.key === current ? loaded.value : { state: "loading" }), retry };
}
