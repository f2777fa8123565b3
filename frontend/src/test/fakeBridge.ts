import { vi } from "vitest";
import type { DesktopConfig } from "../config";

export type Answer = (args: unknown, options?: { headers?: Record<string, string> }) => unknown;

export interface FakeBridge {
  /** Every command called, in order, with its arguments. */
  calls: { command: string; args: unknown }[];
  /** Command names, in order; tests may push their own markers in between. */
  log: string[];
  answers: Record<string, Answer>;
  invoke: ReturnType<typeof vi.fn>;
  namesCalled(command: string): unknown[];
  /** Delivers a broadcast event to every page listener of `event`. */
  emit(event: string, payload: unknown): void;
  /** Sends records on the channel a call named ("__CHANNEL__:<id>"), in order, then its end. */
  channel(reference: unknown): { send(message: unknown): void; end(): void };
}

/** A shell transport that records its calls and answers from `answers` (null for anything else). */
export function installFakeBridge(answers: Record<string, Answer> = {}): FakeBridge {
  const bridge: FakeBridge = {
    calls: [],
    log: [],
    answers,
    invoke: vi.fn(async (command: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
      bridge.calls.push({ command, args });
      bridge.log.push(command);
      const answer = bridge.answers[command];
      return answer ? answer(args, options) : null;
    }),
    namesCalled: (command) => bridge.calls.filter((c) => c.command === command).map((c) => c.args),
    emit: (event, payload) => {
      for (const args of bridge.namesCalled("plugin:event|listen") as { event: string; handler: number }[])
        if (args.event === event) callbacks.get(args.handler)?.({ event, id: 0, payload });
    },
    channel: (reference) => {
      const id = Number(String(reference).replace("__CHANNEL__:", ""));
      let index = 0;
      return {
        send: (message) => callbacks.get(id)?.({ index: index++, message }),
        end: () => callbacks.get(id)?.({ index, end: true }),
      };
    },
  };
  let next = 1;
  const callbacks = new Map<number, (message: unknown) => void>();
  window.__ZENTROVA_IPC__ = {
    invoke: bridge.invoke,
    transformCallback: (callback) => {
      callbacks.set(next, callback);
      return next++;
    },
    unregisterCallback: (id) => void callbacks.delete(id),
  };
  return bridge;
}

export function testConfig(overrides: Partial<DesktopConfig> = {}) {
  return {
    channel: "production",
    convexUrl: "https://test.convex.cloud",
    convexSiteUrl: "https://test.convex.site",
    webAppOrigin: "https://web.example",
    appsDomain: "apps.example",
    deepLinkScheme: "zentrova",
    updater: { enabled: true, endpoint: "https://releases.example/latest.json" },
    buildInfo: { version: "2026.11.1", commit: "abc123" },
    ...overrides,
  };
}
