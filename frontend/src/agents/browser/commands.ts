import { Channel, invoke } from "../../bridge";
import { asBytes } from "../../local/storeClient";

export interface LaunchedBrowser {
  id: string;
  kind?: string;
  downloadPath?: string;
}

/** The back end's browser commands, as the sessions use them. */
export interface BrowserCommands {
  detect(): Promise<{ found: boolean; kind?: string; path?: string }>;
  /** Launches a browser; its channel's records go to `onRecord`, the first ones possibly before this answers. */
  launch(onRecord: (record: unknown) => void): Promise<LaunchedBrowser>;
  /** Sends one DevTools message; a failure is ignored, the channel's close tells the rest. */
  send(sessionId: string, data: string): void;
  close(sessionId: string): Promise<void>;
  fetchBytes(url: string): Promise<Uint8Array>;
  /** Whether the address's host resolves to public addresses only. */
  checkUrl(url: string): Promise<boolean>;
  readDownload(sessionId: string, guid: string): Promise<Uint8Array>;
}

/** The commands through the desktop bridge. */
export function bridgeCommands(): BrowserCommands {
  return {
    detect: () => invoke("browser_detect"),
    launch: (onRecord) => invoke("browser_launch", { onEvent: new Channel<unknown>(onRecord) }),
    send: (sessionId, data) => void invoke("browser_cdp_send", { sessionId, data }).catch(() => {}),
    close: async (sessionId) => {
      await invoke("browser_close", { sessionId }).catch(() => {});
    },
    fetchBytes: async (url) => asBytes(await invoke("browser_fetch_bytes", { url })),
    checkUrl: (url) => invoke("browser_check_url", { url }),
    readDownload: async (sessionId, guid) => asBytes(await invoke("browser_read_download", { sessionId, guid })),
  };
}
