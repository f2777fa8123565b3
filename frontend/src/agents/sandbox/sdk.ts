import { GROUPS, pagesBy, SCRIPT_FUNCTIONS, type ArgSpec, type Group } from "./functions";
import { CALL_CODES, LIMITS } from "./limits";
import { LOCAL_FUNCTIONS } from "./localFunctions";

const INTRODUCTION = `# Zentrova SDK

Scripts for execute run in a sandbox with no network, no file system and no timers. Nothing carries over between runs: read what you need again in each script.
The script is the body of an async function. What it returns comes back as the result: a string as it stands, anything else as JSON. console.log lines come back as the logs.
Every function below is a plain global. Each one is async and takes one object of arguments: await listPages({ database }).
A failed call throws a ToolError with code, tool and message; catch it to carry on. params holds the values passed with the call, as strings.
paginate(fn, args) walks the pages of a paged function: for await (const page of paginate(getRecords, { database, object: "patent" })) { ... }.
callTool(name, args) calls a function by its name.`;

const fmt = (n: number) => n.toLocaleString("en-US");

function argText(arg: ArgSpec): string {
  const notes = [arg.default !== undefined ? `default ${arg.default}` : "", arg.max !== undefined ? `max ${arg.max}` : ""].filter(Boolean);
  return `${arg.name}${arg.optional ? "?" : ""}: ${arg.type}${notes.length ? ` (${notes.join(", ")})` : ""}`;
}

/** One signature line: name({ arg: type, ... }) and the summary. */
export function signature(name: string): string {
  const f = SCRIPT_FUNCTIONS[name]!;
  const args = f.args.length ? `{ ${f.args.map(argText).join(", ")} }` : "";
  return `${name}(${args}) — ${f.summary}`;
}

const BUDGETS = `## Budgets
- ${LIMITS.calls} function calls per script; ${LIMITS.subagents} subagents and ${LIMITS.workflows} workflow per script.
- One function result at most ${fmt(LIMITS.resultBytes)} bytes of JSON; ${fmt(LIMITS.totalResultBytes)} bytes in all.
- The script result is cut at ${fmt(LIMITS.scriptResultChars)} characters, the logs at ${fmt(LIMITS.logChars)}.
- Timeout: ${fmt(LIMITS.timeoutDefaultMs)} ms unless timeoutMs says otherwise (${fmt(LIMITS.timeoutMinMs)} to ${fmt(LIMITS.timeoutMaxMs)}).
- Interpreter memory ${fmt(LIMITS.memoryBytes)} bytes.`;

const CODES = `## Error codes
${[...CALL_CODES].join(", ")}; for the whole script: syntax-error, prelude-failed, timeout, deadlock.`;

function groupName(group: Group): string {
  return group[0]!.toUpperCase() + group.slice(1);
}

const inGroup = (group: Group) => Object.keys(SCRIPT_FUNCTIONS).filter((n) => SCRIPT_FUNCTIONS[n]!.group === group);

/** The "sdk" topic, or "sdk:<group>" with a group's full argument documentation; null for an unknown group. */
export function sdkTopic(topic: string): string | null {
  if (topic === "sdk") {
    const groups = GROUPS.map((g) => `## ${groupName(g)}\n${inGroup(g).map(signature).join("\n")}`);
    return [INTRODUCTION, ...groups, BUDGETS, CODES, 'Read "sdk:<group>" (such as "sdk:pages") for a group\'s arguments in full.'].join("\n\n");
  }
  const group = topic.startsWith("sdk:") ? (topic.slice(4) as Group) : null;
  if (!group || !GROUPS.includes(group)) return null;
  const sections = inGroup(group).map((name) => {
    const f = SCRIPT_FUNCTIONS[name]!;
    const lines = [`### ${name}`, signature(name), `Changes: ${f.capability === "read" ? "nothing" : f.capability === "write" ? "writes" : "deletes"}. Scope: ${f.requiredScope}.`];
    if (f.paged) lines.push(`Paged: the items are in ${f.paged}; pages by ${pagesBy(f)}. Use paginate(${name}, args) to walk them.`);
    lines.push(LOCAL_FUNCTIONS[name] ? "Works on databases stored on this device." : "Not available for databases stored on this device.");
    for (const arg of f.args) lines.push(`- ${argText(arg)}${arg.optional ? "" : " (required)"}`);
    return lines.join("\n");
  });
  return [`## ${groupName(group)}`, ...sections].join("\n\n");
}
