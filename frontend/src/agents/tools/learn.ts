import type { CloudClient } from "../../cloud/client";
import { BUILTIN_SKILLS, builtinSkill } from "../../skills/builtins";
import { isDeviceSkillId, type DeviceSkill, type DeviceSkillStore } from "../../skills/deviceStore";
import { MAIN_FILE } from "../../skills/files";
import { noSkillFile, skillTopicText } from "../../skills/topics";
import { isPlainObject } from "../messages/text";
import { GROUPS } from "../sandbox/functions";
import { sdkTopic } from "../sandbox/sdk";
import { REFERENCE_SUMMARIES, REFERENCES } from "./references";
import { runInCloud, type ActingAgent, type LocalHandler } from "./router";

export const unknownGroup = (group: string) => `Unknown SDK group "${group}". The groups are ${GROUPS.join(", ")}; "sdk" lists every function.`;
export const unknownTopic = (topic: string, readsCloud: boolean) =>
  `Unknown topic "${topic}". Call learn with no topic to list the topics.${readsCloud ? "" : " Skills saved in the cloud are not read on this device."}`;

export interface CloudSkill {
  id: string;
  label: string;
  description: string;
}

/** The cloud's skills, where this device may read them. */
export interface CloudSkills {
  list(): Promise<CloudSkill[]>;
  /** The cloud's own answer to a learn topic. */
  topic(topic: string): Promise<unknown>;
}

export interface LearnContext {
  device: Pick<DeviceSkillStore, "list" | "topic">;
  cloud?: CloudSkills;
  /** Whether reading skills from the cloud is allowed now. */
  readCloud?: () => boolean;
}

const line = (id: string, label: string, description: string, note = "") =>
  `- ${id}: ${label || "Untitled skill"}${note}${description ? `. ${description}` : ""}`;

async function index(ctx: LearnContext, readsCloud: boolean): Promise<string> {
  const cloud = readsCloud && ctx.cloud
    ? await ctx.cloud.list().catch((error: unknown) => (console.warn("[agent] cloud skills could not be listed", error), []))
    : [];
  const device: DeviceSkill[] = await ctx.device.list();
  const references = [...REFERENCES.keys()].map((key) => `- ${key}: ${REFERENCE_SUMMARIES[key]}`);
  return [
    "Topics, read each with learn({ topic }).",
    [
      "## Reference",
      "- sdk: every script function of execute with its arguments, the budgets and the error codes; read it before writing a script",
      `- sdk:<group>: one group's functions with their arguments in full; groups: ${GROUPS.join(", ")}`,
      ...references,
    ].join("\n"),
    [
      "## Skills",
      ...BUILTIN_SKILLS.map((s) => line(s.id, s.label, s.description)),
      ...cloud.map((s) => line(s.id, s.label, s.description)),
      ...device.map((s) => line(s.id, s.label, s.description, " (on this device)")),
      'A file of a skill is read as "<skill id>/<path>".',
    ].join("\n"),
  ].join("\n\n");
}

/**
 * Answers a learn call: the index, the SDK topics, the fixed references and
 * the built-in skills here; device skills from this computer; other skills
 * from the cloud when this device may read them there. Failures throw their text.
 */
export async function learn(input: unknown, ctx: LearnContext): Promise<unknown> {
  const args = isPlainObject(input) ? input : {};
  const topic = typeof args.topic === "string" ? args.topic.trim() : "";
  const readsCloud = ctx.readCloud?.() ?? false;
  if (topic === "") return index(ctx, readsCloud);
  if (topic === "sdk" || topic.startsWith("sdk:")) {
    const text = sdkTopic(topic);
    if (text === null) throw new Error(unknownGroup(topic.slice(4)));
    return text;
  }
  const reference = REFERENCES.get(topic);
  if (reference) return reference;
  const slash = topic.indexOf("/");
  const id = slash < 0 ? topic : topic.slice(0, slash);
  const builtin = builtinSkill(id);
  if (builtin) {
    if (slash < 0) return skillTopicText({ ...builtin, files: [] });
    const path = topic.slice(slash + 1);
    if (path === MAIN_FILE) return builtin.instructions;
    throw new Error(noSkillFile(id, path));
  }
  if (!isDeviceSkillId(id) && readsCloud && ctx.cloud) return ctx.cloud.topic(topic);
  const text = await ctx.device.topic(topic);
  if (text === null) throw new Error(unknownTopic(topic, readsCloud));
  return text;
}

function cloudSkillRows(rows: unknown): CloudSkill[] {
  if (!Array.isArray(rows)) return [];
  return rows.filter(isPlainObject).map((r) => ({
    id: String(r.id ?? r._id ?? ""),
    label: typeof r.label === "string" ? r.label : "",
    description: typeof r.description === "string" ? r.description : "",
  })).filter((r) => r.id !== "");
}

/** The learn handler of an agent on this computer, reaching the cloud's skills through its client. */
export function learnHandler(options: {
  device: LearnContext["device"];
  cloud: Pick<CloudClient, "query" | "action">;
  agent: ActingAgent;
  readCloud: () => boolean;
}): LocalHandler {
  const { device, cloud, agent, readCloud } = options;
  return (args, call) =>
    learn(args, {
      device,
      readCloud,
      cloud: {
        list: async () => cloudSkillRows(await cloud.query("skills:getMany")),
        topic: (topic) => runInCloud(cloud, agent, "learn", { topic }, call.step),
      },
    });
}
