import { liveOf, useLiveBrowsers } from "./liveView";

/** The live pictures of an agent's open browsers, for its conversation. */
export function LiveBrowserView({ agent }: { agent: string | undefined }) {
  const sessions = useLiveBrowsers((s) => s.sessions);
  const live = liveOf(sessions, agent);
  if (live.length === 0) return null;
  return (
    <div className="live-browsers">
      {live.map(([id, s]) => (
        <figure key={id} className="live-browser" data-browser={id}>
          {s.frame ? <img alt={`Live view of ${s.url || "the browser"}`} src={`data:image/jpeg;base64,${s.frame}`} /> : null}
          <figcaption title={s.url}>{s.url}</figcaption>
        </figure>
      ))}
    </div>
  );
}
