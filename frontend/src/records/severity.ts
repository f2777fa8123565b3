export type Severity = "Critical (100%)" | "High (81-99%)" | "Medium (61-80%)" | "Low (0-60%)";

/** The bucket of a claim-chart score (a fraction); none for a negative score. */
export function severity(score: unknown): Severity | null {
  if (typeof score !== "number" || !Number.isFinite(score) || score < 0) return null;
  // In whole hundredths, so 4/5 is 80 and not a hair above it.
  const percent = Math.round(score * 10_000) / 100;
  if (percent >= 100) return "Critical (100%)";
  if (percent > 80) return "High (81-99%)";
  if (percent > 60) return "Medium (61-80%)";
  return "Low (0-60%)";
}

interface ClaimValue {
  score?: unknown;
  dependsOn?: unknown;
}

const isDependent = (v: ClaimValue) => (Array.isArray(v.dependsOn) ? v.dependsOn.length > 0 : v.dependsOn !== undefined && v.dependsOn !== null && v.dependsOn !== "");
const best = (values: ClaimValue[]) => values.reduce<number | null>((top, v) => (typeof v.score === "number" && Number.isFinite(v.score) && (top === null || v.score > top) ? v.score : top), null);

/** A record's score: of its best independent claim, else of its best dependent one; null for none. */
export function recordScore(values: readonly ClaimValue[]): number | null {
  return best(values.filter((v) => !isDependent(v))) ?? best(values.filter(isDependent));
}

/** A record's severity: the bucket of its score. */
export function recordSeverity(values: readonly ClaimValue[]): Severity | null {
  return severity(recordScore(values));
}
