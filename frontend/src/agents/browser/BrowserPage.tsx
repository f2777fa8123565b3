import { useNavigate, useParams } from "react-router";
import { ArrowLeft } from "lucide-react";
import { agentUrl } from "../../navigation/urls";
import { Button, EmptyState } from "../../ui";
import { closeBrowser } from "./desktop";
import { LiveBrowserView } from "./LiveBrowserView";
import { useLiveBrowsers } from "./liveView";

export const BROWSER_TEXTS = {
  title: "Browser",
  closed: "This browser has closed.",
  close: "Close browser",
  back: "Back to the conversation",
} as const;

/** One agent's browser at full size, for as long as it stays open; closing it here ends the agent's session. */
export function BrowserPage() {
  const { browser = "" } = useParams();
  const open = useLiveBrowsers((s) => browser in s.sessions);
  const agent = useLiveBrowsers((s) => s.sessions[browser]?.agent ?? s.closedOf[browser]);
  const navigate = useNavigate();
  return (
    <section aria-label={BROWSER_TEXTS.title} className="flex h-full min-h-0 flex-col gap-2 p-4">
      {open ? (
        <>
          <div className="flex items-center justify-end">
            <Button onClick={() => void closeBrowser(browser)}>{BROWSER_TEXTS.close}</Button>
          </div>
          <LiveBrowserView browser={browser} />
        </>
      ) : (
        <div role="status">
          <EmptyState
            title={BROWSER_TEXTS.closed}
            action={
              <Button variant="primary" onClick={() => (agent ? void navigate(agentUrl(agent)) : void navigate(-1))}>
                <ArrowLeft aria-hidden />
                {BROWSER_TEXTS.back}
              </Button>
            }
          />
        </div>
      )}
    </section>
  );
}
