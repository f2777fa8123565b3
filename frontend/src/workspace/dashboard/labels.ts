// The words of the chart editor.
import type { Bucket, Limit, Sort } from "./config";

export const BUCKET_LABELS: Readonly<Record<Bucket, string>> = { year: "By year", quarter: "By quarter", month: "By month" };
export const LIMIT_LABELS: readonly [Limit, string][] = [[5, "Top 5"], [10, "Top 10"], [20, "Top 20"], ["unlimited", "Show all"]];
export const SORT_LABELS: Readonly<Record<Sort, string>> = { "value-desc": "Highest first", "value-asc": "Lowest first", "category-asc": "Alphabetical" };
export const CUMULATIVE_LABELS = { true: "Running total", false: "Value per period" } as const;
export const SUBDIVIDE_LABELS = { stack: "Stacked", group: "Side by side" } as const;
export const DIRECTION_LABELS = { vertical: "Vertical bars", horizontal: "Horizontal bars" } as const;
export const LINK_THRESHOLDS: readonly [number, string][] = [[1, "All links"], [2, "2+ shared"], [3, "3+ shared"], [5, "5+ shared"], [10, "10+ shared"]];
/** Score thresholds of a mappings graph; "Scored only" keeps any score above none. */
export const SCORE_THRESHOLDS: readonly [number | null, string][] = [[null, "Any score"], [0, "Scored only"], [61, "61% or more"], [81, "81% or more"], [100, "100% only"]];
export const SHOW_UNLINKED = "Show unlinked nodes";
export const COMMUNITIES = "Communities";
export const ADD_STAGE = "Add stage";
export const REMOVE_STAGE = "Remove stage";
