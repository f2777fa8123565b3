export const WORKFLOW_LIMITS = {
  source: 32_768,
  agents: 96,
  perRound: 25,
  rounds: 64,
  roundMs: 10_000,
  prompt: 8_192,
  label: 120,
  phases: 32,
  result: 4_000,
  logs: 8_192,
  retries: 4,
  retryBaseMs: 30_000,
  planPrompt: 200,
} as const;

export const WORKFLOW_TEXTS = {
  needsPrompt: "agent() needs a prompt.",
  longPrompt: `An agent prompt is at most ${WORKFLOW_LIMITS.prompt} characters. Point the agent at the records to read instead of pasting them.`,
  schema: "agent() takes model, label and optional. To pass findings on, tell the agent to notify its parent and give the next stage its id.",
  mathRandom: "Math.random() is not available in a workflow because it would replay differently. Use random().",
  starter: (name: string) =>
    `${name}() is not available in a workflow: the workflow is what starts and stops its agents. Use agent() to start one, opts.optional to tolerate one dying, and return from the script to stop the rest.`,
  writer: (name: string) =>
    `${name}() reads or writes your databases and agents, which a workflow script cannot do: it is replayed on every round, so a write would run more than once. Do the work inside an agent(), have it notify its parent with what it found, and give a later agent its id to read that report with getNotifications.`,

  mismatch:
    "The workflow script took a different path when it was replayed, so its agents' results could not be matched to them. Make each agent() call depend only on args, earlier results and random().",
  timeout: (ms: number) => `Workflow round exceeded its ${ms}ms budget.`,
  tooWide: `A workflow round may start at most ${WORKFLOW_LIMITS.perRound} agents. Split the fan-out across stages.`,
  badRequest: "A workflow round asked for an agent at a position that is not its next one. Start agents with agent() rather than by calling the runtime directly.",
  deadlock: "Workflow stopped without finishing: it awaited something that no agent will ever settle.",
  failed: "Workflow failed.",
  unreadable: "Workflow returned an unreadable result.",
  noRecord: (i: number) => `Workflow slot ${i} ended without its record.`,
  logsDropped: "[earlier lines dropped]",

  empty: "The workflow script is empty.",
  tooLong: (n: number) => `A workflow script is at most ${WORKFLOW_LIMITS.source} characters, and this one is ${n}. Move the detail into the agent prompts.`,
  dateNow: "Date.now() would read a different clock on every round. Use now(), which returns the instant the workflow started and replays identically.",
  newDate: "new Date() with no argument would differ on every round. Use new Date(now()), which replays identically.",
  random: "Math.random() would draw different numbers on every round. Use random(), which is seeded per workflow and replays identically.",
  module: "A workflow script is a function body, not a module, so export and import are not available. Write the script as plain statements and return its result.",

  planEmpty: "This script finishes without starting any agent, so it would return immediately.",
  planNote:
    "These are the agents the first round would start. Later rounds depend on how these agents end, so their size is not known until this one has run. In a dry run now() reads 0 and random() is seeded differently, so a script that branches on either plans differently than it runs.",
  badModel: (model: string, ids: string) => `${model} is not a model a workflow can give an agent. Omit model, or pass one of: ${ids}.`,
  noProviderIds: "the ids in the Models and cost section of your instructions",

  noTurn: "This reply has no saved turn, so a workflow cannot start from it. Do the work yourself in this turn instead.",
  connecting: "This device is still connecting to Zentrova, so a workflow cannot start yet. Try again in a moment.",
  offline: "This device is not connected to Zentrova right now, so the workflow cannot continue.",

  tooManyRounds: `This workflow ran ${WORKFLOW_LIMITS.rounds} rounds without finishing. Give it fewer stages, or let each agent cover more.`,
  orphans: (n: number) => `${n} agent(s) were requested but never awaited, so they were not started.`,
  dropped: (n: number) =>
    `The script returned ${n} characters of JSON and a workflow keeps at most ${WORKFLOW_LIMITS.result}, so its result was dropped. Read the reports its agents sent you instead.`,
  overBudget: `A workflow starts at most ${WORKFLOW_LIMITS.agents} agents, and this round would have taken it past that. Give each agent a larger share of the work.`,
  roundTooWide: (n: number) => `A workflow round starts at most ${WORKFLOW_LIMITS.perRound} agents, and this one asked for ${n}. Batch the work so each round stays inside that.`,
  gap: "A workflow round asked for an agent at a position that is not its next one.",
  cancelled: "Cancelled",
};
