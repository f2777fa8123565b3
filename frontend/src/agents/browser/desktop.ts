import type { CloudClient } from "../../cloud/client";
import { isLocalId } from "../../local/ids";
import type { LocalRouter } from "../../local/router";
import { resolveModel, generateOnce } from "../../ai/models";
import { useSessionStatusStore } from "../../session/status";
import { currentDecisions } from "../../settings/decisions";
import type { ActingAgent, LocalHandler } from "../tools/router";
import type { FileStore } from "./actions";
import { browseHandler } from "./browse";
import { bridgeCommands } from "./commands";
import { BrowserSessions } from "./session";

let shared: BrowserSessions | null = null;
const fallback = { until: 0 };

/** The window's browsers; they all close when the page goes away. */
export function browserSessions(): BrowserSessions {
  if (!shared) {
    const sessions = new BrowserSessions(bridgeCommands());
    shared = sessions;
    window.addEventListener("pagehide", () => void sessions.closeAll());
  }
  return shared;
}

/** Closes the browsers of an agent whose turn was stopped, of one turn when named. */
export function closeBrowsersOf(agent: string, turn?: string): Promise<void> {
  return shared ? shared.closeAgent(agent, turn) : Promise.resolve();
}

export const CLOUD_FILES_UNAVAILABLE = "A browser on this device files only into device-local databases. Name a device-local database.";

/** Saved captures and files of a browser on this computer go into a device-local database's files. */
export function deviceFileStore(router: LocalRouter): FileStore {
  return async (database, file) => {
    if (!isLocalId(database)) throw new Error(CLOUD_FILES_UNAVAILABLE);
    const { key } = await router.data.client.mediaPut(database, file.name, file.mediaType, file.bytes);
    return { key };
  };
}

/** A capture check with the picture: the conversation's model looks at it. */
async function askWithImage(selection: string, prompt: string, image: string): Promise<string> {
  const [{ generateText }, { model }] = await Promise.all([import("ai"), resolveModel(selection)]);
  const answer = await generateText({
    model,
    maxRetries: 0,
    messages: [{ role: "user", content: [{ type: "text", text: prompt }, { type: "image", image, mediaType: "image/png" }] }],
  });
  return answer.text;
}

/** The `browse` handler of a conversation on this computer. */
export function desktopBrowse(options: { router: LocalRouter; cloud: Pick<CloudClient, "action">; agent: ActingAgent; selection?: string; canSeeImages?: boolean }): LocalHandler {
  const selection = options.selection;
  return browseHandler({
    sessions: browserSessions(),
    router: { cloud: options.cloud, agent: options.agent },
    storesLocally: () => currentDecisions().storesLocally,
    signedIn: () => useSessionStatusStore.getState().status === "signedIn",
    store: deviceFileStore(options.router),
    canSeeImages: options.canSeeImages ?? true,
    ...(selection ? { ask: (prompt: string, image?: string) => (image ? askWithImage(selection, prompt, image) : generateOnce(selection, prompt)) } : {}),
    fallback,
  });
}
