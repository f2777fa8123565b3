import { create } from "zustand";

export interface LiveBrowser {
  agent?: string;
  url: string;
  /** The latest screencast frame, base64 JPEG. */
  frame?: string;
}

/** The live pictures of the open browsers, by browser id. */
export const useLiveBrowsers = create<{ sessions: Record<string, LiveBrowser> }>(() => ({ sessions: {} }));

export function publishLive(id: string, patch: Partial<LiveBrowser>) {
  useLiveBrowsers.setState((s) => ({ sessions: { ...s.sessions, [id]: { ...(s.sessions[id] ?? { url: "" }), ...patch } } }));
}

export function removeLive(id: string) {
  useLiveBrowsers.setState((s) => {
    const { [id]: _gone, ...rest } = s.sessions;
    return { sessions: rest };
  });
}

/** The live browsers of one agent, for its conversation view. */
export function liveOf(sessions: Record<string, LiveBrowser>, agent: string | undefined): [string, LiveBrowser][] {
  return Object.entries(sessions).filter(([, s]) => s.agent === agent);
}
