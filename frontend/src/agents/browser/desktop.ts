import type { CloudClient } from "../../cloud/client";
import { resolveModel, generateOnce } from "../../ai/models";
import { useSessionStatusStore } from "../../session/status";
import { currentDecisions } from "../../settings/decisions";
import { uploadHook, type UploadHook } from "../../import/upload";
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

/** Closes one browser, as the user does from its page. */
export function closeBrowser(id: string): Promise<void> {
  return shared ? shared.close(id) : Promise.resolve();
}

/** Closes the browsers of an agent whose turn was stopped, of one turn when named. */
export function closeBrowsersOf(agent: string, turn?: string): Promise<void> {
  return shared ? shared.closeAgent(agent, turn) : Promise.resolve();
}

/**
 * Saved captures and files of a browser on this computer are stored as a user's upload is: in a device-local
 * database's media with its text extraction queued, or through the cloud upload, which reads the text itself.
 */
export function browserFileStore(upload: () => UploadHook = uploadHook): FileStore {
  return async (database, file) => {
    const { key } = await upload()(database, { name: file.name, type: file.mediaType, bytes: file.bytes });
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
export function desktopBrowse(options: { cloud: Pick<CloudClient, "action">; agent: ActingAgent; selection?: string; canSeeImages?: boolean }): LocalHandler {
  const selection = options.selection;
  return browseHandler({
    sessions: browserSessions(),
    router: { cloud: options.cloud, agent: options.agent },
    storesLocally: () => currentDecisions().storesLocally,
    signedIn: () => useSessionStatusStore.getState().status === "signedIn",
    store: browserFileStore(),
    canSeeImages: options.canSeeImages ?? true,
    ...(selection ? { ask: (prompt: string, image?: string) => (image ? askWithImage(selection, prompt, image) : generateOnce(selection, prompt)) } : {}),
    fallback,
  });
}
