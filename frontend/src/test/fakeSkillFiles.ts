import type { SkillFileBackend } from "../skills/deviceStore";

/** Skill file bytes in memory, keyed as the desktop keys them; `log` records each write and removal in order. */
export function fakeSkillFiles(): SkillFileBackend & { bytes: Map<string, Uint8Array>; log: string[] } {
  const bytes = new Map<string, Uint8Array>();
  const log: string[] = [];
  return {
    bytes,
    log,
    read: async (skill, path) => bytes.get(`${skill}/${path}`) ?? null,
    write: async (skill, path, data) => {
      log.push(`write ${path}`);
      bytes.set(`${skill}/${path}`, data);
    },
    remove: async (skill, path) => {
      log.push(`remove ${path}`);
      bytes.delete(`${skill}/${path}`);
    },
    removeAll: async (skill) => {
      log.push(`remove all ${skill}`);
      for (const key of [...bytes.keys()]) if (key.startsWith(`${skill}/`)) bytes.delete(key);
    },
    keys: async () => [...bytes.keys()],
  };
}
