import { KINDS, isRecordKind } from "./kinds";
import type { Checked } from "./columns";

export const ATTRIBUTE_TYPES = {
  text: "Text", number: "Number", checkbox: "Checkbox", date: "Date", currency: "Currency", select: "Select",
  multi_select: "Multi-select", user: "User", multi_user: "Users", note: "Note",
} as const;
export type AttributeType = keyof typeof ATTRIBUTE_TYPES;

export interface AttributeOption {
  id: string;
  label: string;
  color: string;
  droppedAt?: number | null;
}

export interface Attribute {
  _id: string;
  name: string;
  type: string;
  object?: string | null;
  config?: { description?: string; options?: AttributeOption[]; currency?: string; dateBucket?: "year" | "quarter" | "month" };
}

export const OPTION_COLORS: readonly { name: string; hex: string }[] = [
  { name: "Default", hex: "#8B8B8B" }, { name: "Gray", hex: "#9E9E9E" }, { name: "Brown", hex: "#795548" }, { name: "Orange", hex: "#FF9800" },
  { name: "Yellow", hex: "#FFC107" }, { name: "Green", hex: "#4CAF50" }, { name: "Blue", hex: "#2196F3" }, { name: "Purple", hex: "#9C27B0" },
  { name: "Pink", hex: "#E91E63" }, { name: "Red", hex: "#F44336" },
];
const byName = (name: string) => OPTION_COLORS.find((c) => c.name === name)!.hex;
export const SERIES_COLORS: readonly string[] = ["Blue", "Purple", "Pink", "Orange", "Green", "Red"].map(byName);

/** A palette colour named (any case) or written as its hex; anything else takes the colour at `index`. */
export function optionColor(given: unknown, index: number): string {
  if (typeof given === "string") {
    const wanted = given.trim().toLowerCase();
    const found = OPTION_COLORS.find((c) => c.name.toLowerCase() === wanted || c.hex.toLowerCase() === wanted);
    if (found) return found.hex;
  }
  return OPTION_COLORS[((index % 10) + 10) % 10].hex;
}

const isLive = (option: AttributeOption) => option.droppedAt === undefined || option.droppedAt === null;
const labelKey = (label: string) => label.trim().toLowerCase();

/** The id a new option of `label` gets among `options` (dropped ones still hold their ids). */
function newOptionId(label: string, options: readonly AttributeOption[]): string {
  const base = label.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "") || `option-${options.length + 1}`;
  const taken = new Set(options.map((o) => o.id));
  let id = base;
  for (let n = 2; taken.has(id); n++) id = `${base}-${n}`;
  return id;
}

export interface SelectValue {
  /** The option ids (multi-select) or the one id or null (select). */
  value: string[] | string | null;
  /** The grown option list, when options were added. */
  options?: AttributeOption[];
}

/** Reads what was written to a select or multi-select attribute as option ids, adding options for new labels. */
export function coerceSelectValue(attribute: Pick<Attribute, "name" | "type" | "config">, input: unknown): Checked<SelectValue> {
  const multi = attribute.type === "multi_select";
  const refusal = { ok: false as const, error: `Attribute "${attribute.name}" ${multi ? "expects an array of option ids or labels." : "expects an option id or label."}` };
  const list = input === null || input === undefined ? [] : typeof input === "string" ? [input] : input;
  if (!Array.isArray(list) || list.some((v) => typeof v !== "string") || (!multi && list.length > 1)) return refusal;
  let options = [...(attribute.config?.options ?? [])];
  let grown = false;
  const ids: string[] = [];
  for (const raw of list as string[]) {
    const value = raw.trim();
    if (value === "") continue;
    const live = options.filter(isLive);
    const match = live.find((o) => o.id === value) ?? live.find((o) => labelKey(o.label) === labelKey(value));
    if (match) {
      ids.push(match.id);
      continue;
    }
    if (options.some((o) => !isLive(o) && o.id === value)) continue;
    const option = { id: newOptionId(value, options), label: value, color: optionColor(undefined, live.length) };
    options = [...options, option];
    grown = true;
    ids.push(option.id);
  }
  const unique = [...new Set(ids)];
  const value = multi ? unique : (unique[0] ?? null);
  return { ok: true, value: grown ? { value, options } : { value } };
}

/** An option list an agent supplies, laid over the live options: ids kept, matched, or derived, and made unique. */
export function mergeOptions(existing: readonly AttributeOption[], supplied: readonly { id?: unknown; label?: unknown; color?: unknown }[]): AttributeOption[] {
  const live = existing.filter(isLive);
  const out: AttributeOption[] = [];
  supplied.forEach((entry, index) => {
    const label = typeof entry.label === "string" ? entry.label : "";
    const given = typeof entry.id === "string" && entry.id.trim() !== "" ? entry.id.trim() : undefined;
    const matched = given !== undefined ? live.find((o) => o.id === given) : live.find((o) => labelKey(o.label) === labelKey(label) && label.trim() !== "");
    let id = given ?? matched?.id ?? newOptionId(label, out);
    for (let n = 2, base = id; out.some((o) => o.id === id); n++) id = `${base}-${n}`;
    out.push({ id, label: label || matched?.label || id, color: optionColor(entry.color ?? matched?.color, index) });
  });
  return out;
}

/**
 * Names are unique per kind: a clash with the same object, or where either
 * has none (patents and products), answers the refusal; else null.
 */
export function duplicateAttributeName(name: string, object: unknown, attributes: readonly { _id: string; name?: unknown; object?: unknown }[]): string | null {
  const key = labelKey(name);
  const present = (o: unknown) => typeof o === "string" && o !== "";
  for (const other of attributes) {
    if (typeof other.name !== "string" || labelKey(other.name) !== key) continue;
    const both = present(object) && present(other.object);
    if (both && object !== other.object) continue;
    const whose = both && isRecordKind(object) ? KINDS[object].plural : "patents and products";
    return `Attribute "${name}" already exists for ${whose} (${other._id}). Write to it instead of creating another.`;
  }
  return null;
}
