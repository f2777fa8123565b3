import { MAIN_FILE } from "./files";

export interface SkillTopicSource {
  id: string;
  label: string;
  description: string;
  instructions: string;
  files: readonly { path: string; type: string; description?: string }[];
}

/** What an agent reads for a skill: its name and purpose, its instructions, and the files it may read next. */
export function skillTopicText(skill: SkillTopicSource): string {
  const head = `${skill.label || "Untitled skill"} (${skill.id})${skill.description ? `: ${skill.description}` : ""}`;
  const files = skill.files.filter((f) => f.path !== MAIN_FILE);
  const list = files.length
    ? [`Files of this skill, read each with learn({ topic: "${skill.id}/<path>" }) when the instructions point there:`,
       ...files.map((f) => `- ${f.path} (${f.type})${f.description ? `: ${f.description}` : ""}`)].join("\n")
    : "";
  return [head, skill.instructions.trim(), list].filter(Boolean).join("\n\n");
}

export const noSkillFile = (id: string, path: string) => `Skill ${id} has no file ${path}. Read learn({ topic: "${id}" }) for the files it has.`;
export const notTextFile = (path: string, type: string) => `${path} is ${type}, not text, so learn cannot read it.`;
