import { useParams } from "react-router";
import { closeBrowser } from "./desktop";
import { LiveBrowserView } from "./LiveBrowserView";
import { useLiveBrowsers } from "./liveView";

export const BROWSER_TEXTS = {
  title: "Browser",
  closed: "This browser has closed.",
  close: "Close browser",
} as const;

/** One agent's browser at full size, for as long as it stays open; closing it here ends the agent's session. */
export function BrowserPage() {
  const { browser = "" } = useParams();
  const open = useLiveBrowsers((s) => browser in s.sessions);
  return (
    <section aria-label={BROWSER_TEXTS.title} className="flex h-full min-h-0 flex-col gap-2 p-4">
      {open ? (
        <>
          <div className="flex items-center justify-end">
            <button type="button" onClick={() => void closeBrowser(browser)}>
              {BROWSER_TEXTS.close}
            </button>
          </div>
          <LiveBrowserView browser={browser} />
        </>
      ) : (
        <p role="status">{BROWSER_TEXTS.closed}</p>
      )}
    </section>
  );
}
