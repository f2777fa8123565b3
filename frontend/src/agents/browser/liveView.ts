import { create } from "zustand";

export interface LiveBrowser {
  agent?: string;
  url: string;
  /** The latest screencast frame, base64 JPEG. */
  frame?: string;
}

/** The live pictures of the open browsers, by browser id. */
export const useLiveBrowsers = create<{ sessions: Record<string, LiveBrowser>; closedOf: Record<string, string | undefined> }>(() => ({ sessions: {}, closedOf: {} }));

export function publishLive(id: string, patch: Partial<LiveBrowser>) {
  useLiveBrowsers.setState((s) => ({ sessions: { ...s.sessions, [id]: { ...(s.sessions[id] ?? { url: "" }), ...patch } } }));
}

export function removeLive(id: string) {
  useLiveBrowsers.setState((s) => {
    const { [id]: gone, ...rest } = s.sessions;
    // Whose browser it was, so that its closed page leads back to the conversation.
    return { sessions: rest, closedOf: gone ? { ...s.closedOf, [id]: gone.agent } : s.closedOf };
  });
}

/** The live browsers of one agent, for its conversation view. */
export function liveOf(sessions: Record<string, LiveBrowser>, agent: string | undefined): [string, LiveBrowser][] {
  return Object.entries(sessions).filter(([, s]) => s.agent === agent);
}
