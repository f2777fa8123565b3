import type { HarnessKind } from "./setup/harness";

export const NOT_INSTALLED: Record<HarnessKind, string> = {
  claude: "Claude Code is not installed. Install it from Settings under Models to run on your own plan.",
  codex: "Codex is not installed. Install it from Settings under Models, then run `codex login` to run on your own plan.",
};
export const SIGN_IN_LABEL: Record<HarnessKind, string> = { claude: "Claude", codex: "ChatGPT" };

export const ONE_WAIT =
  "A wait or an ask is already running, so this call did nothing. Wait for it to return before calling wait or ask again.";
export const SUBAGENT_MESSAGES = "In this run, messages from other agents reach you when it starts and inside the results of execute and wait.";
export const CLOUD_NOTIFICATIONS = " Call getNotifications() in execute to read any that have not reached you yet.";
export const NO_SESSION = "harness session could not be started";
export const NO_WORKSPACE = "harness workspace was not set";
export const HARNESS_FAILED = "The harness failed.";
export const TURN_FAILED = "The turn failed.";
export const CLAUDE_LIMIT = "Claude Code hit a usage limit.";
export const DENIED = "Zentrova does not grant tool permission prompts in this session.";
export const NO_THREAD = "codex did not return a thread id";
export const CODEX_EXITED = "codex exited";
export const CODEX_REJECTED = "codex rejected a request";
export const IMAGES_UNDELIVERED = "[image attachments could not be delivered to this model]";
export const LIMIT_TOO_FAR = "This turn will not continue on its own: the limit resets more than a week out.";
export const LIMIT_REPEATED = "Automatic continue stopped after repeated usage-limit hits. Send a message to try again.";
export const CONTINUE_TEXT =
  "Your usage limit has reset. Pick the task up where it stopped. Any subagents you started kept their own place in the queue and carried on, so check on them rather than starting them again.";

export const DEFAULT_ALLOWED = ["mcp__zentrova__*", "Skill", "WebFetch", "WebSearch", "Read(./**)"];
export const DISALLOWED = [
  "Bash", "PowerShell", "Write", "Edit", "NotebookEdit", "EnterPlanMode", "ExitPlanMode", "Agent", "Workflow", "Monitor", "TaskOutput",
  "TaskStop", "TodoWrite", "TaskCreate", "TaskGet", "TaskList", "TaskUpdate", "AskUserQuestion", "CronCreate", "CronDelete", "CronList",
  "SendMessage", "ListAgents", "PushNotification", "ScheduleWakeup",
];

export const LIMITS = {
  outputTokens: 128_000,
  toolIdleMs: 1_800_000,
  inlineImages: 16,
  inlineBytes: 16_777_216,
  parallelLoads: 6,
  listedFiles: 40,
  limitWaitMs: 900_000,
  limitMarginMs: 5_000,
  longestWaitMs: 691_200_000,
  continues: 3,
  notificationGapMs: 5_000,
  skillBytes: 41_943_040,
} as const;

/** "Harness exited with code 3." or the Codex form; no full stop while a limit wait is armed. */
export function exitText(program: "Harness" | "Codex", code: number | null | undefined, waiting: boolean): string {
  return `${program} exited${typeof code === "number" ? ` with code ${code}` : ""}${waiting ? "" : "."}`;
}

/** The text of a failure, whatever was thrown. */
export const messageOf = (error: unknown): string => (error instanceof Error ? error.message : typeof error === "string" ? error : String(error));
