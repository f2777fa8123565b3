import { useCallback, useEffect, useRef, useState } from "react";
import { detectHarness, installHarness, useHarnessStore, type HarnessKind, type HarnessStatus, type InstallPhase } from "./harness";

export const STATUS_POLL_MS = 3_500;

export interface HarnessStatusView {
  status: HarnessStatus | null;
  phase: InstallPhase;
  install(): Promise<void>;
  recheck(): Promise<void>;
}

/**
 * A kind's (and an account's) status: read on open, after each install
 * revision and on request, and polled while it is not ready and nothing installs.
 */
export function useHarnessStatus(kind: HarnessKind, account: string | null): HarnessStatusView {
  const [status, setStatus] = useState<HarnessStatus | null>(null);
  const phase = useHarnessStore((s) => s.phases[kind]);
  const revision = useHarnessStore((s) => s.revisions[kind]);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const recheck = useCallback(async () => {
    const read = await detectHarness(kind, account).catch(() => null);
    if (alive.current && read) setStatus(read);
  }, [kind, account]);
  useEffect(() => {
    void recheck();
  }, [recheck, revision]);
  const ready = status?.state === "ready";
  const installing = phase.kind === "running";
  useEffect(() => {
    if (ready || installing) return;
    const timer = setInterval(() => void recheck(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [ready, installing, recheck]);
  const install = useCallback(async () => {
    await installHarness(kind);
    await recheck();
  }, [kind, recheck]);
  return { status, phase, install, recheck };
}
