import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, invoke } from "../../../bridge";
import type { HarnessKind } from "./harness";

export const CODE_FIELD_AFTER_MS = 4_000;
export const SIGN_IN_INCOMPLETE = "Sign-in did not complete.";

export type SignInPhase =
  | { kind: "idle" }
  | { kind: "starting" }
  | { kind: "browser"; url: string }
  | { kind: "code"; url: string }
  | { kind: "finishing"; url?: string }
  | { kind: "failed"; message: string };

type LoginRecord = { type: "url"; url: string } | { type: "line"; line: string } | { type: "exit"; code: number | null };

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** The sign-in of one account: start, the browser and (for Claude) the code, finish or fail; leaving cancels it. */
export function useHarnessSignIn(kind: HarnessKind, account: string | null, onSignedIn?: () => void) {
  const [phase, setPhase] = useState<SignInPhase>({ kind: "idle" });
  const active = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const url = useRef<string | undefined>(undefined);
  const done = useRef(onSignedIn);
  done.current = onSignedIn;

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const start = useCallback(() => {
    if (!account) return;
    active.current = true;
    url.current = undefined;
    let lastLine: string | undefined;
    setPhase({ kind: "starting" });
    const channel = new Channel<LoginRecord>((record) => {
      if (!active.current) return;
      if (record.type === "url") {
        url.current = record.url;
        setPhase({ kind: "browser", url: record.url });
        if (kind === "claude") {
          clearTimer();
          timer.current = setTimeout(() => {
            if (active.current) setPhase((p) => (p.kind === "browser" ? { kind: "code", url: record.url } : p));
          }, CODE_FIELD_AFTER_MS);
        }
      } else if (record.type === "line") lastLine = record.line;
      else if (record.type === "exit") {
        active.current = false;
        clearTimer();
        if (record.code === 0) {
          setPhase({ kind: "idle" });
          done.current?.();
        } else {
          // Codex prints its link and waits: after one, its last line says nothing useful.
          const text = kind === "codex" && url.current ? undefined : lastLine?.trim();
          setPhase({ kind: "failed", message: text || SIGN_IN_INCOMPLETE });
        }
      }
    });
    invoke("start_harness_login", { kind, account, onEvent: channel }).catch((error: unknown) => {
      if (!active.current) return;
      active.current = false;
      clearTimer();
      setPhase({ kind: "failed", message: messageOf(error) });
    });
  }, [kind, account]);

  const submitCode = useCallback(
    async (code: string) => {
      setPhase({ kind: "finishing", url: url.current });
      try {
        await invoke("submit_harness_login_code", { kind, account, code });
      } catch (error) {
        setPhase({ kind: "failed", message: messageOf(error) });
      }
    },
    [kind, account],
  );

  const cancel = useCallback(() => {
    const wasActive = active.current;
    active.current = false;
    clearTimer();
    setPhase({ kind: "idle" });
    if (wasActive) void invoke("cancel_harness_login", { kind, account }).catch(() => {});
  }, [kind, account]);

  // Leaving the screen while a sign-in runs cancels it.
  useEffect(
    () => () => {
      if (!active.current) return;
      active.current = false;
      clearTimer();
      void invoke("cancel_harness_login", { kind, account }).catch(() => {});
    },
    [kind, account],
  );

  return { phase, start, submitCode, cancel };
}
