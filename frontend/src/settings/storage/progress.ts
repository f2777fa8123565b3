import { create } from "zustand";

/** The conversions of this page: which ran, which runs, how far. */
export interface ConversionState {
  /** Local databases synced whose local copy could not be removed. */
  uploaded: string[];
  /** Cloud databases already downloaded. */
  converted: string[];
  syncing: boolean;
  converting: boolean;
  percent: number;
}

export const useConversionStore = create<ConversionState>(() => ({
  uploaded: [],
  converted: [],
  syncing: false,
  converting: false,
  percent: 0,
}));

/** A progress callback that never reports less than it already did. */
export function forwardOnly(report: (fraction: number) => void): (fraction: number) => void {
  let last = 0;
  return (fraction) => {
    const clamped = Math.min(1, Math.max(0, fraction));
    if (clamped <= last) return;
    last = clamped;
    report(clamped);
  };
}

/** Maps a phase's own fraction onto its share [from, to] of the whole. */
export const share = (report: (fraction: number) => void, from: number, to: number) => (fraction: number) =>
  report(from + (to - from) * Math.min(1, Math.max(0, fraction)));
