// Work the window can start once its first view shows: loading and running its code (agents, connectors and
// their AI toolkit) before that would hold up the first frame the user waits for.

/** How long work waits for a first view that never says it has shown (the window opened elsewhere). */
export const FIRST_VIEW_WAIT_MS = 2_000;

let shown = false;
const waiting = new Set<() => void>();

/** The view the window opens on says its first frame with content is painted; waiting work starts now. */
export function firstViewShown(): void {
  if (shown) return;
  shown = true;
  const work = [...waiting];
  waiting.clear();
  for (const run of work) run();
}

/** Runs `work` once the first view has shown (at once when it has), or after `FIRST_VIEW_WAIT_MS` at the latest. */
export function afterFirstView(work: () => void): void {
  if (shown) {
    work();
    return;
  }
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    clearTimeout(timer);
    waiting.delete(run);
    work();
  };
  const timer = setTimeout(run, FIRST_VIEW_WAIT_MS);
  waiting.add(run);
}
