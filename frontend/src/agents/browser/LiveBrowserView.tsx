import type { ReactNode } from "react";
import { liveOf, useLiveBrowsers, type LiveBrowser } from "./liveView";

/**
 * The live pictures of open browsers: one browser by its id, or an agent's own browsers for its conversation.
 * `action` adds a control under each picture (the window's card opens the browser's page with it).
 */
export function LiveBrowserView({ agent, browser, action }: { agent?: string; browser?: string; action?: (id: string) => ReactNode }) {
  const sessions = useLiveBrowsers((s) => s.sessions);
  const live: [string, LiveBrowser][] = browser !== undefined ? (sessions[browser] ? [[browser, sessions[browser]!]] : []) : liveOf(sessions, agent);
  if (live.length === 0) return null;
  return (
    <div className="live-browsers flex flex-col gap-2">
      {live.map(([id, s]) => (
        <figure key={id} className="live-browser m-0 flex flex-col gap-1" data-browser={id}>
          {s.frame ? <img className="w-full rounded border border-border" alt={`Live view of ${s.url || "the browser"}`} src={`data:image/jpeg;base64,${s.frame}`} /> : null}
          <figcaption className="truncate text-xs text-muted-foreground" title={s.url}>
            {s.url}
          </figcaption>
          {action?.(id)}
        </figure>
      ))}
    </div>
  );
}
