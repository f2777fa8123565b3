import type { Monitor } from "../windowCommands";

// Assumed when the shell cannot say which monitor the window is on.
const FALLBACK_MONITOR = { width: 1440, height: 900 };

/** The logical size a maximized window is restored to: 85 % of its monitor, at most 1440 × 900. */
export function restoreSize(monitor: Monitor | null): { width: number; height: number } {
  const scale = monitor && monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const logical = monitor
    ? { width: monitor.size.width / scale, height: monitor.size.height / scale }
    : FALLBACK_MONITOR;
  return {
    width: Math.min(1440, Math.round(0.85 * logical.width)),
    height: Math.min(900, Math.round(0.85 * logical.height)),
  };
}
