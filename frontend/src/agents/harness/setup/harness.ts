import { create } from "zustand";
import { failureText } from "../../../failures";
import { Channel, invoke } from "../../../bridge";

export type HarnessKind = "claude" | "codex";
export const HARNESS_KINDS: readonly HarnessKind[] = ["claude", "codex"];
/** The subscription provider each program serves. */
export const PROVIDER_OF_KIND: Record<HarnessKind, "claude-cli" | "codex-cli"> = { claude: "claude-cli", codex: "codex-cli" };

export interface HarnessStatus {
  state: "ready" | "outdated" | "missing" | "signedOut";
  path?: string;
  account?: { email?: string; plan?: string };
}

export interface HarnessAccount {
  id: string;
  label: string;
  email?: string;
  plan?: string;
  pending: boolean;
  disabled: boolean;
}

export type InstallPhase = { kind: "idle" } | { kind: "running"; label: string; progress?: number } | { kind: "failed"; message: string };

interface HarnessStore {
  phases: Record<HarnessKind, InstallPhase>;
  /** Grows when an installation first reports progress and when it ends, so status views read again. */
  revisions: Record<HarnessKind, number>;
  accounts: Record<HarnessKind, HarnessAccount[]>;
}

const idle: InstallPhase = { kind: "idle" };
export const useHarnessStore = create<HarnessStore>(() => ({
  phases: { claude: idle, codex: idle },
  revisions: { claude: 0, codex: 0 },
  accounts: { claude: [], codex: [] },
}));

const SETTING_UP = "Setting up integration...";

/** The label and progress an install record stands for. */
export function installLabel(record: { type?: unknown; received?: unknown; total?: unknown }): { label: string; progress?: number } {
  if (record.type === "downloading") {
    const { received, total } = record;
    if (typeof total === "number" && total > 0 && typeof received === "number") {
      const progress = Math.min(1, received / total);
      return { label: `Downloading integration... ${Math.round(progress * 100)}%`, progress };
    }
    return { label: "Downloading integration..." };
  }
  if (record.type === "verifying" || record.type === "extracting") return { label: "Installing integration...", progress: 1 };
  return { label: SETTING_UP };
}

function setPhase(kind: HarnessKind, phase: InstallPhase, bump = false) {
  useHarnessStore.setState((s) => ({
    phases: { ...s.phases, [kind]: phase },
    revisions: bump ? { ...s.revisions, [kind]: s.revisions[kind] + 1 } : s.revisions,
  }));
}

export async function loadAccounts(kind: HarnessKind): Promise<HarnessAccount[]> {
  const listed = await invoke("list_harness_accounts", { kind }).catch(() => null);
  const accounts = Array.isArray(listed) ? listed : [];
  useHarnessStore.setState((s) => ({ accounts: { ...s.accounts, [kind]: accounts } }));
  return accounts;
}

const running = new Map<HarnessKind, Promise<void>>();

/** Installs (or updates) a kind's program; a second ask while one runs joins it. Never rejects. */
export function installHarness(kind: HarnessKind): Promise<void> {
  const current = running.get(kind);
  if (current) return current;
  const run = (async () => {
    setPhase(kind, { kind: "running", label: SETTING_UP });
    let reported = false;
    const channel = new Channel<{ type?: string }>((record) => {
      if (record.type === "done" || record.type === "failed") return;
      setPhase(kind, { kind: "running", ...installLabel(record) }, !reported);
      reported = true;
    });
    try {
      await invoke("install_harness", { kind, onEvent: channel });
      setPhase(kind, idle, true);
    } catch (error) {
      setPhase(kind, { kind: "failed", message: failureText(error, "The program could not be installed. Try again.", "harness.install") }, true);
    } finally {
      running.delete(kind);
      await Promise.all(HARNESS_KINDS.map(loadAccounts));
    }
  })();
  running.set(kind, run);
  return run;
}

/**
 * At start, installs each kind that has an account that is not pending; when
 * the network returns, retries every kind whose installation failed.
 * Answers the function that stops listening.
 */
export function startHarnessAutoInstall(): () => void {
  for (const kind of HARNESS_KINDS)
    void loadAccounts(kind).then((accounts) => {
      if (accounts.some((a) => !a.pending)) void installHarness(kind);
    });
  const online = () => {
    for (const kind of HARNESS_KINDS) if (useHarnessStore.getState().phases[kind].kind === "failed") void installHarness(kind);
  };
  window.addEventListener("online", online);
  return () => window.removeEventListener("online", online);
}

export async function detectHarness(kind: HarnessKind, account: string | null, fresh = false): Promise<HarnessStatus> {
  return invoke("detect_harness", { kind, account, fresh });
}

/** The email, else the label, else "Account " and the id's start. */
export const accountLabel = (a: Pick<HarnessAccount, "id" | "label" | "email">): string => a.email || a.label || `Account ${a.id.slice(0, 4)}`;

export const planLabel = (plan: string | undefined | null): string | undefined => (plan ? plan[0].toUpperCase() + plan.slice(1) : undefined);

/** The account a sign-in goes to: the pending one, else the first signed out, else a new one. */
export async function chooseSignInAccount(kind: HarnessKind): Promise<HarnessAccount> {
  const accounts = await loadAccounts(kind);
  const pending = accounts.find((a) => a.pending);
  if (pending) return pending;
  for (const account of accounts) {
    const status = await detectHarness(kind, account.id).catch(() => null);
    if (status?.state === "signedOut") return account;
  }
  const added = await invoke("add_harness_account", { kind, label: null });
  await loadAccounts(kind);
  return added;
}
