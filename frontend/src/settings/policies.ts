import { create } from "zustand";
import type { CloudClient } from "../cloud/client";
import type { KeyValueStore } from "../platform/types";
import { KV } from "./keys";
import { isRecord, texts } from "./json";

export type PolicyMode = "forbidden" | "disabled" | "enabled" | "enforced";
const MODES: readonly string[] = ["forbidden", "disabled", "enabled", "enforced"];

export interface Policies {
  localStorageMode: PolicyMode;
  customProviders: PolicyMode;
  blockedProviders: string[];
  customConnectors: PolicyMode;
  blockedConnectors: string[];
  apps: PolicyMode;
  appsAvailable: boolean;
  appsIncluded: boolean;
  readMemories: PolicyMode;
  writeMemories: PolicyMode;
  readSkills: PolicyMode;
  writeSkills: PolicyMode;
  readConnectors: PolicyMode;
  writeConnectors: PolicyMode;
}

export const defaultPolicies = (): Policies => ({
  localStorageMode: "disabled",
  customProviders: "disabled",
  blockedProviders: [],
  customConnectors: "disabled",
  blockedConnectors: [],
  apps: "disabled",
  appsAvailable: false,
  appsIncluded: false,
  readMemories: "disabled",
  writeMemories: "disabled",
  readSkills: "disabled",
  writeSkills: "disabled",
  readConnectors: "disabled",
  writeConnectors: "disabled",
});


/**
 * The policy record from untrusted JSON: every field that is not of its kind
 * (a mode, a list of texts, a boolean) takes its default. Null for a value
 * that is no record at all.
 */
export function readPolicies(value: unknown): Policies | null {
  if (!isRecord(value)) return null;
  const policies = defaultPolicies();
  const out = policies as unknown as Record<string, unknown>;
  for (const [field, fallback] of Object.entries(policies)) {
    const given = value[field];
    if (Array.isArray(fallback)) {
      out[field] = texts(given) ?? fallback;
    } else if (typeof fallback === "boolean") {
      if (typeof given === "boolean") out[field] = given;
    } else if (typeof given === "string" && MODES.includes(given)) {
      out[field] = given;
    }
  }
  return policies;
}

interface PoliciesState {
  policies: Policies;
  /** Where the policies came from: nothing yet, the mirror on this computer, or the backend. */
  source: "none" | "mirror" | "backend";
}

export const usePoliciesStore = create<PoliciesState>(() => ({ policies: defaultPolicies(), source: "none" }));

/** Whether the policies are known, from the backend or from the mirror of an earlier answer. */
export const policiesKnown = (state: PoliciesState): boolean => state.source !== "none";

/** Keeps what the backend reports and mirrors it on this computer for the next start. */
export function reportPolicies(kv: KeyValueStore, value: unknown): void {
  const policies = readPolicies(value);
  if (!policies) return;
  usePoliciesStore.setState({ policies, source: "backend" });
  kv.set(KV.orgPoliciesMirror, JSON.stringify(policies)).catch((error) => console.warn("org policies mirror persist failed", error));
}

/** Reads the mirror at start; it stands in only until the backend has answered. Never throws. */
export async function loadPoliciesMirror(kv: KeyValueStore): Promise<void> {
  if (usePoliciesStore.getState().source === "backend") return;
  let policies: Policies | null = null;
  try {
    const stored = await kv.get(KV.orgPoliciesMirror);
    policies = stored === null ? null : readPolicies(JSON.parse(stored));
  } catch (error) {
    console.warn("org policies mirror load failed", error);
  }
  if (policies && usePoliciesStore.getState().source !== "backend") usePoliciesStore.setState({ policies, source: "mirror" });
}

/** Follows the organisation's policies while signed in; answers the function that stops. */
export function followPolicies(cloud: CloudClient, kv: KeyValueStore): () => void {
  return cloud.watch(
    "policies:get",
    {},
    (value) => reportPolicies(kv, value),
    (error) => console.warn("[settings] policies query failed", error),
  );
}
