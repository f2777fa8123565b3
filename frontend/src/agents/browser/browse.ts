import { isLocalId } from "../../local/ids";
import type { MediaResult } from "../messages/toolOutput";
import { isPlainObject } from "../messages/text";
import { valueText } from "../tools/mcpBridge";
import { runInCloud, type LocalHandler, type RouterContext } from "../tools/router";
import { actionFault, actionLabel, runActions, saveFile, type BrowseAction, type FileStore, type RunResult } from "./actions";
import { ENDED, FETCHED_DIRECTLY, HOSTED_SKIP_MS, alreadyClosed, closedText, errorText, notOpen } from "./constants";

/** The outcomes of a navigation that reached a page (or a download). */
const NAVIGATED = /^(navigated to |partially, |the URL served a file)/;
import type { BrowserSessions } from "./session";

export const LOCAL_STORAGE_NOTE =
  " With Local as the default storage location, browsing stays on this device, so the hosted browser cannot take over. Install Google Chrome, Microsoft Edge, or Brave, or set the default storage location to Cloud.";
export const LOCAL_DATABASE_NOTE = " This call files into a device-local database, which only a browser on this device can write, so the hosted browser cannot take over.";
export const HOSTED_INSTEAD = " This call used the hosted browser instead.";
export const HOSTED_NEEDS_ACCOUNT = " The hosted browser fallback needs a Zentrova account. Sign in and try again.";
export const hostedLocalStorage = (id: string) =>
  `Browser ${id} is a hosted browser, and with Local as the default storage location, browsing stays on this device. Open a browser on this device instead, or set the default storage location to Cloud.`;
export const hostedLocalDatabase = (id: string) =>
  `Browser ${id} is a hosted browser, which cannot file into a device-local database. Name a cloud database, or open a browser on this device.`;

export interface BrowseDeps {
  sessions: BrowserSessions;
  router: Pick<RouterContext, "cloud" | "agent">;
  /** New items are stored on this computer (the default storage location is Local). */
  storesLocally: () => boolean;
  signedIn: () => boolean;
  store: FileStore;
  canSeeImages: boolean;
  ask?: (prompt: string, image?: string) => Promise<string>;
  /** Until when local browsing is skipped after a fallback; shared by the handlers of one window. */
  fallback: { until: number };
  now?: () => number;
}

function readActions(value: unknown): BrowseAction[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) throw new Error("actions must be a list of actions.");
  return value.map((a, i) => {
    if (!isPlainObject(a) || typeof a.action !== "string") throw new Error(`actions[${i}] needs an action.`);
    return a as unknown as BrowseAction;
  });
}

function media(text: string, run: RunResult | null): MediaResult {
  return {
    kind: "tool-media",
    value: text,
    parts: (run?.images ?? []).map((i) => ({ mediaType: "image/jpeg", data: i.data, label: i.label })),
    browse: run ? { before: run.before, after: run.after, steps: run.steps, events: run.events } : { steps: [], events: [] },
  };
}

function answerText(id: string, run: RunResult): string {
  const sections = [[`Browser ${id}`, ...run.lines].join("\n"), ...run.reads];
  if (run.snapshotText) sections.push(run.snapshotText);
  return sections.join("\n\n");
}

/** The `browse` tool on this computer, falling back to the hosted browser where that is allowed. */
export function browseHandler(deps: BrowseDeps): LocalHandler {
  const now = deps.now ?? Date.now;
  return async (args, call) => {
    const actions = readActions(args.actions);
    const database = typeof args.database === "string" ? args.database : deps.router.agent.database;
    const browser = typeof args.browser === "string" && args.browser ? args.browser : undefined;
    const agent = deps.router.agent.agent;
    const options = {
      database,
      canSeeImages: deps.canSeeImages && call.inlineMedia !== false,
      store: deps.store,
      fetchBytes: (url: string) => deps.sessions.commands.fetchBytes(url),
      ask: deps.ask,
      screenshot: typeof args.screenshot === "boolean" ? args.screenshot : undefined,
      snapshot: typeof args.snapshot === "boolean" ? args.snapshot : undefined,
    };
    const hosted = () => runInCloud(deps.router.cloud, deps.router.agent, "browse", { ...args, ...(database ? { database } : {}) }, call.step);

    if (browser && !isLocalId(browser)) {
      if (deps.storesLocally()) throw new Error(hostedLocalStorage(browser));
      if (isLocalId(database)) throw new Error(hostedLocalDatabase(browser));
      return hosted();
    }

    const onlyClose = actions.length > 0 && actions.every((a) => a.action === "close");
    if (browser) {
      const session = deps.sessions.get(browser);
      if (!session || session.agent !== agent || session.ended) {
        if (onlyClose) return alreadyClosed(browser);
        throw new Error(notOpen(browser));
      }
      if (onlyClose) {
        await session.run(() => deps.sessions.close(browser));
        return closedText(browser);
      }
      return session.run(async () => {
        if (session.ended) throw new Error(ENDED);
        const run = await runActions(session, actions, options);
        return media(answerText(session.id, run), run);
      });
    }

    // A call with nothing to do asks for the page as it is: the agent's open
    // browser answers it, and no second one starts.
    const current = actions.length === 0 ? deps.sessions.latest(agent) : undefined;
    if (current)
      return current.run(async () => {
        if (current.ended) throw new Error(ENDED);
        const run = await runActions(current, actions, options);
        return media(answerText(current.id, run), run);
      });

    if (actions.length > 0 && actions.every((a) => a.action === "save-file")) {
      const lines: string[] = [];
      let failed = false;
      for (const [i, a] of actions.entries()) {
        const step = { action: a.action, outcome: "" };
        let outcome: string;
        if (failed) outcome = "skipped (previous action failed)";
        else
          try {
            outcome = await saveFile(a, options, { step }, options.fetchBytes);
          } catch (error) {
            failed = true;
            outcome = errorText(error);
          }
        lines.push(`${i + 1}. save-file -> ${outcome}`);
      }
      return [...lines, "", FETCHED_DIRECTLY].join("\n");
    }

    // Arguments that cannot run are told before any browser starts, here or hosted.
    const refused = refusedBeforeLaunch(actions);
    if (refused) throw new Error(refused);

    const mayHost = !deps.storesLocally() && !isLocalId(database);
    if (mayHost && now() < deps.fallback.until) return hosted();
    let session;
    try {
      session = await deps.sessions.open(agent, deps.router.agent.turn);
    } catch (error) {
      const reason = error instanceof Error ? error.message : String(error);
      if (deps.storesLocally()) throw new Error(reason + LOCAL_STORAGE_NOTE);
      if (isLocalId(database)) throw new Error(reason + LOCAL_DATABASE_NOTE);
      if (!deps.signedIn()) throw new Error(reason + HOSTED_NEEDS_ACCOUNT);
      let answer: unknown;
      try {
        answer = await hosted();
      } catch (failure) {
        throw new Error(`${reason} The hosted browser fallback also failed: ${errorText(failure)}`);
      }
      deps.fallback.until = now() + HOSTED_SKIP_MS;
      return prefixed(reason + HOSTED_INSTEAD, answer);
    }
    const opened = session;
    return opened.run(async () => {
      const run = await runActions(opened, actions, options);
      // A browser this call opened whose navigation failed has nothing to
      // show: it is closed again, not left running until its idle time.
      const navigate = run.steps.find((s) => s.action === "navigate");
      if (navigate && !NAVIGATED.test(navigate.outcome) && !opened.ended && opened.page.url === "about:blank") {
        await deps.sessions.close(opened.id);
        const closed = { ...run, snapshotText: "", lines: [...run.lines, closedText(opened.id)] };
        return media(answerText(opened.id, closed), closed);
      }
      return media(answerText(opened.id, run), run);
    });
  };
}

/**
 * The answer to a call that would open a browser but holds an action that
 * cannot run as given: none is opened, so no line can name one. The lines
 * are those a browser's run would have had from the first faulty action on
 * (its fault, then "skipped (previous action failed)"); the actions before
 * it did not run either, and say so.
 */
export function refusedBeforeLaunch(actions: BrowseAction[]): string | undefined {
  const first = actions.findIndex((a) => actionFault(a) !== undefined);
  if (first < 0) return undefined;
  const lines = actions.map((a, i) => {
    const outcome = i < first ? `not run (action ${first + 1} cannot run as given)` : i === first ? actionFault(a) : "skipped (previous action failed)";
    return `${i + 1}. ${actionLabel(a)} -> ${outcome}`;
  });
  return [`No browser was opened: action ${first + 1} cannot run as given. Correct it and call browse again.`, ...lines].join("\n");
}

function prefixed(note: string, answer: unknown): unknown {
  if (isPlainObject(answer) && answer.kind === "tool-media") {
    const m = answer as unknown as MediaResult;
    return { ...m, value: `${note}\n\n${valueText(m.value)}` };
  }
  return `${note}\n\n${typeof answer === "string" ? answer : valueText(answer)}`;
}
