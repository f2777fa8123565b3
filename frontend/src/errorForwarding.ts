import { invoke } from "./bridge";

const LOG_LEVEL_ERROR = 5;
const reported = new Set<string>();

function describe(error: unknown): string {
  if (error instanceof Error) return `${error.message}\n${error.stack ?? ""}`;
  return String(error);
}

/** Sends an uncaught problem to the shell's log, each distinct one once per page. */
export function forwardWebviewError(tag: string, error: unknown): void {
  const text = describe(error);
  const key = `${tag}:${text}`;
  if (reported.has(key)) return;
  reported.add(key);
  try {
    invoke("plugin:log|log", {
      level: LOG_LEVEL_ERROR,
      message: `[webview] ${tag}: ${text}`,
      location: "webview",
    }).catch(() => {});
  } catch {
    // no bridge: nothing to log to
  }
}

/** The page's uncaught errors and unhandled rejections go to the shell's log. */
export function installErrorForwarding(): void {
  window.addEventListener("error", (event) => {
    forwardWebviewError("window.onerror", event.error ?? event.message);
  });
  window.addEventListener("unhandledrejection", (event) => {
    forwardWebviewError("unhandledrejection", event.reason);
  });
}

/** For tests: forget what was reported. */
export function resetForwardedErrors(): void {
  reported.clear();
}
