import { invoke } from "../bridge";
import type { DesktopConfig } from "../config";
import type { Notifier } from "../notify";
import { useConnectionStore } from "../stores";
import { checkForUpdate } from "./check";

export const FIRST_CHECK_MS = 10_000;
export const CHECK_INTERVAL_MS = 21_600_000;
const NOTICE_ID = "zentrova-updater";

export interface UpdatePollerDeps {
  notifier: Notifier;
  check?: () => Promise<boolean>;
  restart?: () => Promise<unknown>;
  now?: () => number;
}

/**
 * Checks for updates 10 s after start, then every six hours, and when the
 * window gains focus once six hours have passed. Answers the function that
 * stops it; does nothing without an enabled updater and a build commit.
 */
export function startUpdatePoller(config: DesktopConfig, deps: UpdatePollerDeps): () => void {
  if (!config.updater?.enabled || !config.buildInfo?.commit) return () => {};
  const check = deps.check ?? checkForUpdate;
  const restart = deps.restart ?? (() => invoke("restart_to_update"));
  const now = deps.now ?? Date.now;
  let running = false;
  let lastCheck: number | null = null;
  const startedAt = now();

  const runCheck = async () => {
    if (running || !useConnectionStore.getState().online) return;
    running = true;
    lastCheck = now();
    try {
      if (await check()) {
        deps.notifier.show({
          id: NOTICE_ID,
          title: "An update is available",
          description: "Restart to install the update",
          action: {
            label: "Restart",
            onClick: () => {
              restart().catch((error: unknown) => {
                deps.notifier.error({
                  id: NOTICE_ID,
                  title: "Update could not be installed",
                  description: error instanceof Error ? error.message : String(error),
                });
              });
            },
          },
        });
      }
    } catch (error) {
      console.warn("updater: check failed", error);
    } finally {
      running = false;
    }
  };

  let interval: ReturnType<typeof setInterval> | undefined;
  const first = setTimeout(() => {
    void runCheck();
    interval = setInterval(() => void runCheck(), CHECK_INTERVAL_MS);
  }, FIRST_CHECK_MS);
  const onFocus = () => {
    if (now() - (lastCheck ?? startedAt) >= CHECK_INTERVAL_MS) void runCheck();
  };
  window.addEventListener("focus", onFocus);
  return () => {
    clearTimeout(first);
    if (interval !== undefined) clearInterval(interval);
    window.removeEventListener("focus", onFocus);
  };
}
