import type { CloudClient } from "../cloud/client";
import { isDeviceSkillId, type DeviceSkillStore } from "./deviceStore";
import { isTextType, MAIN_FILE, MAX_TEXT_CHARS, mediaTypeOf } from "./files";

export type SkillTarget = "cloud" | "device";

export interface SkillFields {
  label: string;
  description: string;
  icon?: string;
}

/** A file as it is read back: text when it can be edited, else its bytes. */
export type SkillFileContent = { text: string } | { bytes: Uint8Array; type: string };

export interface SkillFileEntry {
  path: string;
  type: string;
  size: number;
  description?: string;
}

/** A skill's place in either store, as the section lists it. */
export interface SkillSource extends SkillFields {
  id: string;
  files: SkillFileEntry[];
}

export type Fetcher = (input: string, init?: RequestInit) => Promise<Response>;

/** The operations of the skills section over both stores; "lskl" ids are kept on this computer. */
export function skillOperations(cloud: CloudClient, device: DeviceSkillStore, fetcher: Fetcher = (i, init) => fetch(i, init)) {
  const addressOf = (answer: unknown): string | null =>
    typeof answer === "string" ? answer : typeof (answer as { url?: unknown } | null)?.url === "string" ? (answer as { url: string }).url : null;

  const ops = {
    async insert(fields: SkillFields & { instructions: string }, target: SkillTarget): Promise<string> {
      if (target === "device") return (await device.create(fields)).id;
      return cloud.mutation<string>("skills:insert", { ...fields });
    },
    async update(id: string, fields: Partial<SkillFields> & { pinned?: boolean }) {
      if (isDeviceSkillId(id)) return device.update(id, fields);
      await cloud.mutation("skills:update", { skill: id, fields });
    },
    async readFile(id: string, path: string): Promise<SkillFileContent | null> {
      if (isDeviceSkillId(id)) {
        const file = await device.readFile(id, path);
        if (!file) return null;
        return isTextType(file.type) ? { text: new TextDecoder().decode(file.bytes) } : file;
      }
      const answer = await cloud.query<{ text?: unknown; url?: unknown; type?: unknown } | null>("skills:readFile", { skill: id, path });
      if (!answer) return null;
      if (typeof answer.text === "string") return { text: answer.text };
      const url = addressOf(answer);
      if (!url) return null;
      const response = await fetcher(url);
      if (!response.ok) throw new Error(`download failed: ${response.status}`);
      const type = typeof answer.type === "string" ? answer.type : response.headers.get("Content-Type") || mediaTypeOf(path);
      return { bytes: new Uint8Array(await response.arrayBuffer()), type };
    },
    /** The text of a file for the editor; a non-text file reads as a notice. */
    async readText(id: string, path: string): Promise<string> {
      const content = await ops.readFile(id, path);
      if (!content) return "";
      return "text" in content ? content.text : `This file is ${content.type}, not text, so it cannot be edited here.`;
    },
    async writeFile(id: string, path: string, text: string) {
      if (isDeviceSkillId(id)) return device.writeTextFile(id, path, text);
      await cloud.mutation("skills:writeFile", { skill: id, path, content: text });
    },
    async touch(id: string, path: string, change: { size?: number; description?: string }) {
      if (isDeviceSkillId(id)) {
        if (change.description !== undefined) await device.describeFile(id, path, change.description);
        return;
      }
      await cloud.mutation("skills:touch", { skill: id, path, ...change });
    },
    async upload(id: string, path: string, bytes: Uint8Array, type: string) {
      if (isDeviceSkillId(id)) return device.uploadFile(id, path, bytes, type);
      const url = addressOf(await cloud.mutation("skills:presignFile", { skill: id, path }));
      if (!url) throw new Error("upload failed: no address");
      const response = await fetcher(url, { method: "PUT", headers: { "Content-Type": type }, body: bytes as BodyInit });
      if (!response.ok) throw new Error(`upload failed: ${response.status}`);
      await cloud.mutation("skills:commitFile", { skill: id, path, type });
    },
    async removeFile(id: string, path: string) {
      if (isDeviceSkillId(id)) return device.removeFile(id, path);
      await cloud.mutation("skills:removeFile", { skill: id, path });
    },
    async remove(id: string) {
      if (isDeviceSkillId(id)) return device.remove(id);
      await cloud.mutation("skills:remove", { skill: id });
    },
    /** Copies a skill into the other store under `name`, with every file; answers the new id. */
    async copyAcross(source: SkillSource, target: SkillTarget, name: string): Promise<string> {
      const main = await ops.readFile(source.id, MAIN_FILE).catch(() => null);
      const instructions = main && "text" in main && main.text.length <= MAX_TEXT_CHARS ? main.text : "";
      const id = await ops.insert({ label: name, description: source.description, icon: source.icon, instructions }, target);
      for (const file of source.files) {
        if (file.path === MAIN_FILE) continue;
        const content = await ops.readFile(source.id, file.path);
        if (!content) continue;
        if ("text" in content && content.text.length <= MAX_TEXT_CHARS) {
          await ops.writeFile(id, file.path, content.text);
          await ops.touch(id, file.path, { size: new TextEncoder().encode(content.text).length, ...(file.description ? { description: file.description } : {}) });
        } else {
          const bytes = "text" in content ? new TextEncoder().encode(content.text) : content.bytes;
          await ops.upload(id, file.path, bytes, "text" in content ? file.type : content.type);
        }
      }
      return id;
    },
  };
  return ops;
}

export type SkillOperations = ReturnType<typeof skillOperations>;
