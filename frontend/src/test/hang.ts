/**
 * How long a test waits for what it expects (an element, a call, a state) before it calls that a hang. Waits end
 * on the condition itself; this only bounds one that would never end, so it is long enough that a slow, busy
 * machine never reaches it while things go right.
 */
export const HANG_MS = 30_000;
