import { useCallback, useEffect, useRef, useState } from "react";
import type { CloudClient } from "../../cloud/client";
import { Badge } from "../../ui";
import { useSettingsHost } from "../SettingsHost";
import { Outcome, SectionHead } from "../SyncRows";

/**
 * A watched cloud value: undefined until the first answer, null when there is none or the query fails; its
 * setter; whether the cloud refused it; and that refusal with a way to watch again.
 */
export function useWatched<T>(
  name: string,
  args: Record<string, unknown> | null = {},
): [T | null | undefined, (value: T | null) => void, boolean, { error: Error | null; retry(): void }] {
  const { cloud } = useSettingsHost();
  const [value, setValue] = useState<T | null | undefined>(undefined);
  const [error, setError] = useState<Error | null>(null);
  const [attempt, setAttempt] = useState(0);
  const key = args === null ? null : JSON.stringify(args);
  useEffect(() => {
    if (key === null) return;
    return cloud.watch<T>(
      name,
      JSON.parse(key) as Record<string, unknown>,
      (v) => {
        setError(null);
        setValue(v ?? null);
      },
      (failure) => {
        console.warn(`[settings] ${name} failed`, failure);
        setError(failure instanceof Error ? failure : new Error(String(failure)));
        setValue(null);
      },
    );
  }, [cloud, name, key, attempt]);
  const retry = useCallback(() => {
    setError(null);
    setValue(undefined);
    setAttempt((n) => n + 1);
  }, []);
  return [value, setValue, error !== null, { error, retry }];
}

/** An array from an untrusted answer: the answer itself, or its `page`. */
export function rowsOf<T>(value: unknown): T[] {
  if (Array.isArray(value)) return value as T[];
  const page = (value as { page?: unknown } | null)?.page;
  return Array.isArray(page) ? (page as T[]) : [];
}

export const COPIED_FOR_MS = 2_000;

/** Copies to the clipboard and marks it copied for two seconds; answers the failure text instead. */
export function useCopy(): { copied: boolean; copy(text: string): Promise<string | null> } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return "Failed to copy to clipboard";
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    return null;
  }, []);
  return { copied, copy };
}

const UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ["year", 365 * 86_400_000],
  ["month", 30 * 86_400_000],
  ["week", 7 * 86_400_000],
  ["day", 86_400_000],
  ["hour", 3_600_000],
  ["minute", 60_000],
  ["second", 1_000],
];

/** "3 hours ago", "in 2 days": the largest whole unit between `then` and `now`. */
export function relativeTime(then: number, now = Date.now()): string {
  const format = new Intl.RelativeTimeFormat(undefined, { numeric: "always" });
  const delta = then - now;
  for (const [unit, ms] of UNITS) {
    const count = Math.round(delta / ms);
    if (Math.abs(delta) >= ms || unit === "second") return format.format(count, unit);
  }
  return format.format(0, "second");
}

/** Pictures and logos above this size are refused before an upload address is asked for. */
export const MAX_IMAGE_BYTES = 10_485_760;
export const IMAGE_TOO_LARGE = "File size exceeds 10MB. Please upload a smaller image.";

/**
 * Sends an image to a fresh upload address and stores the address it is
 * served from. Answers the failure text, or null once stored.
 */
export async function uploadImage(
  cloud: CloudClient,
  file: File,
  steps: { address: string; store: string; field: string; host: string; args?: Record<string, unknown>; failure: string },
): Promise<string | null> {
  if (file.size > MAX_IMAGE_BYTES) return IMAGE_TOO_LARGE;
  try {
    const target = await cloud.mutation<{ url?: unknown; key?: unknown } | null>(steps.address, steps.args ?? {});
    if (typeof target?.url !== "string" || typeof target.key !== "string") throw new Error("no upload address");
    const sent = await fetch(target.url, { method: "PUT", headers: { "Content-Type": file.type }, body: file });
    if (!sent.ok) throw new Error(`upload answered ${sent.status}`);
    await cloud.mutation(steps.store, { ...steps.args, [steps.field]: `${steps.host}/${target.key}` });
    return null;
  } catch (error) {
    console.warn("[settings] image upload failed", error);
    return steps.failure;
  }
}

export type Notice = { text: string; error: boolean } | null;

export function NoticeLine({ notice }: { notice: Notice }) {
  if (!notice) return null;
  return <Outcome text={notice.text} error={notice.error} />;
}

// Owners and admins stand out; everyone else reads as a plain member.
const ROLE_VARIANTS: Record<string, "warning" | "primary" | "success" | "neutral"> = {
  owner: "warning",
  admin: "primary",
  billing: "success",
};

export const roleLabel = (role: string): string => (role ? role[0].toUpperCase() + role.slice(1) : role);

export function RoleBadge({ role }: { role: string }) {
  return (
    <Badge data-role={role} variant={ROLE_VARIANTS[role] ?? "neutral"}>
      {roleLabel(role)}
    </Badge>
  );
}

export { SectionHead };
