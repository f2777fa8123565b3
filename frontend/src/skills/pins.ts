import { DEFAULT_PINNED } from "./builtins";
import { isDeviceSkillId } from "./deviceStore";

/**
 * The pinned skills: the cloud setting's ids (built-in and cloud skills; the
 * default pins while it is absent) without device ids, then the device skills
 * pinned by their own flag.
 */
export function pinnedSkillIds(setting: readonly string[] | undefined, deviceSkills: readonly { id: string; pinned: boolean }[]): string[] {
  const shared = (setting ?? DEFAULT_PINNED).filter((id) => !isDeviceSkillId(id));
  return [...shared, ...deviceSkills.filter((s) => s.pinned).map((s) => s.id)];
}

/** The setting after toggling one built-in or cloud skill's pin. */
export function togglePinned(current: readonly string[], id: string): string[] {
  return current.includes(id) ? current.filter((p) => p !== id) : [...current, id];
}
