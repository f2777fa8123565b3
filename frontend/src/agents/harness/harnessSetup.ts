import { invoke } from "../../bridge";
import { SIGN_IN_EXPIRED } from "../../ai/oneShot";
import { BUILTIN_SKILLS } from "../../skills/builtins";
import type { SkillBundleEntry } from "../../skills/deviceStore";
import { normalizeTodos } from "../engine/loop";
import { OUT_OF_DATE, WRONG_SUBSCRIPTION } from "../engine/errors";
import { notificationText } from "../engine/texts";
import type { Notification } from "../engine/types";
import { isMediaResult, type MediaResult } from "../messages/toolOutput";
import { utf8Size } from "../messages/text";
import { stablePrompt } from "../prompt/stable";
import { CATALOGUE, mcpForm, toolNames, type Role } from "../tools/catalogue";
import { startMcpBridge, type McpBridge } from "../tools/mcpBridge";
import { fromBase64 } from "./attachments";
import { connectorSources, extraServers, type ExtraServer } from "./connectors";
import { detectHarness, HARNESS_KINDS, installHarness, loadAccounts, planLabel, PROVIDER_OF_KIND, type HarnessAccount, type HarnessKind, type HarnessStatus } from "./setup/harness";
import { CLOUD_NOTIFICATIONS, LIMITS, messageOf, NOT_INSTALLED, ONE_WAIT, SIGN_IN_LABEL, SUBAGENT_MESSAGES } from "./texts";

/** What a harness reads of its conversation when it sets up. */
export interface HarnessConversation {
  agent: string;
  parent?: string;
  database?: string;
  turn?: string;
  seed?: unknown;
  connectors?: readonly string[];
  /** The conversation runs in the cloud (its notifications can be read there). */
  remote?: boolean;
}

/** The conversation view's side of the tools the bridge keeps to itself. */
export interface ViewTools {
  todos(items: ReturnType<typeof normalizeTodos>): void;
  ask(args: unknown, signal: AbortSignal): Promise<unknown>;
  wait(args: unknown, signal: AbortSignal): Promise<unknown>;
  /** Notifications that arrived since the last call. */
  receive?: () => Notification[] | Promise<Notification[]>;
  /** Every other call, through the tool router. */
  route(name: string, args: unknown, signal: AbortSignal): Promise<unknown>;
}

export interface HarnessSetupInput {
  kind: HarnessKind;
  account?: string;
  conversation: () => HarnessConversation;
  tools: ViewTools;
  role: Role;
  delegated: boolean;
  /** The session folder a Claude session saves result images in, once known. */
  workspace?: () => string | undefined;
  /** Notifications the bridge attached to a result, for the reply. */
  onNotifications?: (list: Notification[]) => void;
  /** A browse run, with the text its tool result starts with (the session's `turn` takes it as a "browse" event). */
  onBrowse?: (text: string, run: MediaResult) => void;
  now?: () => number;
}

export interface HarnessSetup {
  binary: string;
  account: string;
  plan?: string;
  server: McpBridge;
  note: string;
  externalServers: ExtraServer[];
}

/** The account to run on: the requested one when usable, else the first enabled ready one, else the first enabled. */
export async function chooseAccount(kind: HarnessKind, requested: string | undefined): Promise<{ account?: HarnessAccount; status?: HarnessStatus }> {
  const enabled = (await loadAccounts(kind)).filter((a) => !a.disabled);
  const asked = enabled.find((a) => a.id === requested && !a.pending);
  if (asked) return { account: asked, status: await detectHarness(kind, asked.id) };
  for (const a of enabled) {
    const status = await detectHarness(kind, a.id).catch(() => undefined);
    if (status?.state === "ready") return { account: a, status };
  }
  const first = enabled[0];
  return first ? { account: first, status: await detectHarness(kind, first.id) } : {};
}

/** The account and its status, installing once when the program is missing or out of date. */
export async function readyAccount(kind: HarnessKind, requested: string | undefined, delegated: boolean): Promise<{ account: HarnessAccount; status: HarnessStatus }> {
  let chosen = await chooseAccount(kind, requested);
  if (chosen.status?.state === "outdated" || chosen.status?.state === "missing") {
    await installHarness(kind);
    chosen = await chooseAccount(kind, requested);
  }
  const { account, status } = chosen;
  if (delegated && requested && account?.id !== requested) throw new Error(WRONG_SUBSCRIPTION);
  const problem = account && status ? statusProblem(kind, status) : NOT_INSTALLED[kind];
  if (problem) throw new Error(problem);
  return { account: account!, status: status! };
}

/** What keeps the program from running a turn, as the user reads it; null when it is ready. */
export function statusProblem(kind: HarnessKind, status: HarnessStatus): string | null {
  if (status.state === "missing") return NOT_INSTALLED[kind];
  if (status.state === "signedOut") return SIGN_IN_EXPIRED;
  if (status.state === "outdated") return OUT_OF_DATE;
  return null;
}

/**
 * The sign-in check before a turn: a subscription's program must be installed, current and signed in;
 * other providers need nothing here. `fresh` asks the program again instead of the cached answer.
 */
export async function selectionSignIn(selection: { provider: string; account?: string } | null, fresh: boolean): Promise<string | null> {
  const kind = HARNESS_KINDS.find((k) => PROVIDER_OF_KIND[k] === selection?.provider);
  if (!kind || !selection) return null;
  // Without an account of its own the selection runs on the account a session would choose.
  const account = selection.account ?? (await chooseAccount(kind, undefined)).account?.id ?? null;
  return statusProblem(kind, await detectHarness(kind, account, fresh));
}

/** The subscription as the prompt's spend section names it. */
export function spendLabel(kind: HarnessKind, plan: string | undefined): string {
  const name = planLabel(plan);
  return name ? `${SIGN_IN_LABEL[kind]} ${name}` : `a ${SIGN_IN_LABEL[kind]} subscription`;
}

const CONSTRAINED: Record<HarnessKind, readonly string[]> = { claude: ["free", "pro"], codex: ["free", "plus"] };
/** Plans whose limits keep the standard context window. */
export const isConstrained = (kind: HarnessKind, plan: string | undefined): boolean => !!plan && CONSTRAINED[kind].includes(plan.toLowerCase());

const FAN_OUT =
  "Start subagents from a script with spawnAgents and collect their reports with wait; each subagent runs as its own session on the same subscription, and at most two run at once on this computer.";
const WORKFLOW_NOTE = "Start a workflow from a script with launchWorkflow; its agents run in the same queue as your subagents.";
const WEB_NOTE =
  "Use the fetch, search and browse tools of zentrova for the web and for patents; your own WebFetch and WebSearch are for quick look-ups only, and you can read files only inside this session's folder.";

/** How the program calls the application's tools. */
export function toolNote(role: Role): string {
  const names = toolNames(role).join(", ");
  return `The zentrova tools reach you through exec on the tools global, and the exec tool description does not list them: call one as await tools.mcp__zentrova__execute({ ... }). They are ${names}. Their results come back as the tool result of that call.`;
}

/** The stable prompt, a blank line, and the harness instructions of the role. */
export function harnessSystemPrompt(input: { role: Role; workflows?: boolean; remote?: boolean }): string {
  const stable = stablePrompt({ kind: input.role === "child" ? "subagent" : "app", workflows: input.workflows });
  const parts =
    input.role === "root"
      ? [FAN_OUT, ...(input.workflows ? [WORKFLOW_NOTE] : []), toolNote("root")]
      : [SUBAGENT_MESSAGES + (input.remote ? CLOUD_NOTIFICATIONS : ""), toolNote("child")];
  return `${stable}\n\n${[...parts, WEB_NOTE].join("\n\n")}`;
}

export interface SkillFile {
  name: string;
  description: string;
  body: string;
  files: { path: string; content: string }[];
}

const VALID_PATH = /^(?!\/)(?!.*(^|\/)\.\.?(\/|$))[^\0\\]+$/;

/** The built-in skills, then the organisation's saved ones, up to 41,943,040 bytes in all. */
export function harnessSkills(saved: readonly SkillBundleEntry[]): SkillFile[] {
  const out: SkillFile[] = [];
  let used = 0;
  const add = (skill: SkillFile): boolean => {
    const size = utf8Size(skill.name) + utf8Size(skill.description) + utf8Size(skill.body) + skill.files.reduce((n, f) => n + utf8Size(f.path) + utf8Size(f.content), 0);
    if (used + size > LIMITS.skillBytes) return false;
    used += size;
    out.push(skill);
    return true;
  };
  for (const s of BUILTIN_SKILLS) if (!add({ name: s.id, description: s.description, body: s.instructions, files: [] })) return out;
  for (const s of saved)
    if (!add({ name: s.id, description: `${s.label}. ${s.description}`, body: s.body, files: s.files.filter((f) => VALID_PATH.test(f.path)) })) return out;
  return out;
}

/** A Claude result's images saved as files in the session folder, so the result carries their paths. */
async function imagesAsFiles(result: MediaResult, workspace: string | undefined): Promise<MediaResult> {
  if (!workspace) return result;
  const parts = await Promise.all(
    result.parts.map(async (p, i) => {
      if (typeof p.data !== "string" || p.data === "") return p;
      const bytes = fromBase64(p.data);
      const ext = p.mediaType === "image/jpeg" ? "jpg" : p.mediaType === "image/webp" ? "webp" : "png";
      const path = await invoke("write_agent_attachment", bytes, { headers: { workspace, "file-name": `result-${crypto.randomUUID()}-${i}.${ext}` } });
      const { data: _d, ...rest } = p;
      return { ...rest, path };
    }),
  );
  return { ...result, parts };
}

/**
 * The bridge's tool handler: `todos`, `ask` and `wait` stay here (one ask or
 * wait at a time), every other call goes to the router; an `execute` result
 * takes the notifications that arrived when 5 s passed since the last look.
 */
export function bridgeHandler(input: HarnessSetupInput) {
  let waiting = false;
  const now = input.now ?? Date.now;
  let lastCheck = now();
  return async (name: string, args: unknown, signal: AbortSignal): Promise<unknown> => {
    if (name === "todos") {
      const items = normalizeTodos(args);
      input.tools.todos(items);
      return `${items.filter((t) => t.status === "done").length} of ${items.length} done`;
    }
    if (name === "ask" || name === "wait") {
      if (waiting) return ONE_WAIT;
      waiting = true;
      try {
        return await input.tools[name](args, signal);
      } finally {
        waiting = false;
      }
    }
    let callArgs = args;
    const database = input.conversation().database;
    if (name === "browse" && database && typeof args === "object" && args !== null && !("database" in args)) callArgs = { ...args, database };
    let result = await input.tools.route(name, callArgs, signal);
    if (name === "browse" && isMediaResult(result))
      input.onBrowse?.(typeof result.value === "string" ? result.value : (JSON.stringify(result.value) ?? "null"), result);
    if (input.kind === "claude" && isMediaResult(result)) result = await imagesAsFiles(result, input.workspace?.());
    if (name === "execute" && input.tools.receive && now() - lastCheck > LIMITS.notificationGapMs) {
      lastCheck = now();
      const arrived = await Promise.resolve(input.tools.receive()).catch(() => [] as Notification[]);
      if (arrived.length > 0) {
        input.onNotifications?.(arrived);
        const texts = arrived.map(notificationText).join("\n\n");
        if (typeof result === "string") result = `${result}\n\n${texts}`;
        else if (isMediaResult(result)) result = { ...result, value: { result: result.value, notifications: texts } };
        else result = { result, notifications: texts };
      }
    }
    return result;
  };
}

interface Cached {
  agent: string;
  setup: Promise<HarnessSetup>;
}
const cache = new Map<string, Cached>();

export const setupKey = (kind: HarnessKind, account: string | undefined, delegated: boolean, agent: string): string =>
  [kind, account ?? "", delegated ? "!" : "", agent].join(":");

function drop(key: string): void {
  const cached = cache.get(key);
  cache.delete(key);
  void cached?.setup.then((s) => s.server.stop()).catch(() => {});
}

/** Drops cached set-ups whose account no longer exists, stopping their bridges. */
export async function dropGoneAccounts(kind: HarnessKind): Promise<void> {
  const ids = new Set((await loadAccounts(kind)).map((a) => a.id));
  for (const [key, cached] of cache) {
    if (!key.startsWith(`${kind}:`)) continue;
    const setup = await cached.setup.catch(() => undefined);
    if (setup && !ids.has(setup.account)) drop(key);
  }
}

/** Drops every cached set-up of the agent (its conversation went away). */
export function dropAgentSetups(agent: string): void {
  for (const [key, cached] of cache) if (cached.agent === agent) drop(key);
}

/** Sets a harness up for a conversation, once per kind, account, delegation and agent. */
export function startHarness(input: HarnessSetupInput): Promise<HarnessSetup> {
  const conversation = input.conversation();
  const key = setupKey(input.kind, input.account, input.delegated, conversation.agent);
  const hit = cache.get(key);
  if (hit) return hit.setup;
  for (const [other, cached] of cache) if (cached.agent === conversation.agent && other !== key) drop(other);
  const setup = (async (): Promise<HarnessSetup> => {
    const { account, status } = await readyAccount(input.kind, input.account, input.delegated);
    const tools = toolNames(input.role).map((name) => mcpForm(name, CATALOGUE[name]!));
    const sources = await connectorSources(conversation.connectors ?? []);
    const externalServers = await extraServers(sources);
    const server = await startMcpBridge({ tools, run: bridgeHandler(input), structured: input.kind === "codex" });
    return {
      binary: status.path ?? "",
      account: account.id,
      ...(status.account?.plan ?? account.plan ? { plan: status.account?.plan ?? account.plan } : {}),
      server,
      note: toolNote(input.role),
      externalServers,
    };
  })();
  cache.set(key, { agent: conversation.agent, setup });
  setup.catch((error: unknown) => {
    console.warn(input.kind === "codex" ? "codex.start" : "harness.start", messageOf(error));
    if (cache.get(key)?.setup === setup) cache.delete(key);
  });
  return setup;
}
