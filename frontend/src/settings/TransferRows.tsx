import { useState } from "react";
import { useSingleFlight } from "../actions/singleFlight";
import { useSyncAccess } from "./decisions";
import type { SyncKind } from "./preferences";
import { Button } from "../ui";
import { Outcome, SettingRow } from "./SyncRows";

export interface TransferCounts {
  written: number;
  skipped: number;
  failed: number;
}

/** How a section names its items in the move and copy rows. */
export interface TransferWords {
  noun: string;
  plural: string;
  /** Appended where the items travel, e.g. " with their files". */
  detail: string;
  /** What an item skipped because of a clash is, e.g. "a skill of that name". */
  skipReason: string;
  /** The section's own wording of a failure, or null to use the error's message. */
  formatError?: (error: unknown) => string | null;
}

type Direction = "move" | "copy";

const counted = (n: number, words: TransferWords) => `${n} ${n === 1 ? words.noun : words.plural}`;

/** The outcome of a move or copy: its text, and whether it shows as an error. */
export function transferResult(direction: Direction, counts: TransferCounts, words: TransferWords): { text: string; error: boolean } {
  const done = direction === "move" ? "moved" : "copied";
  let text = `${counted(counts.written, words)} ${done}.`;
  if (counts.skipped > 0)
    text += ` ${counts.skipped} skipped, because ${words.skipReason} is already ${direction === "move" ? "in the cloud" : "here"}.`;
  if (counts.failed > 0) text += ` ${counts.failed} could not be ${done}.`;
  return { text, error: counts.failed > 0 };
}

export function transferFailure(error: unknown, words: TransferWords): string {
  const own = words.formatError?.(error);
  if (own) return own;
  const message = error instanceof Error ? error.message : "";
  return message || `Failed to copy ${words.plural}.`;
}

function texts(direction: Direction, n: number, words: TransferWords) {
  const it = n === 1 ? "it" : "them";
  if (direction === "move")
    return {
      title: `${counted(n, words)} only on this device`,
      text: `Cloud agents and other devices cannot use ${it}. Moving uploads ${it}${words.detail} and removes the ${n === 1 ? "copy" : "copies"} on this device.`,
      button: "Move to cloud",
      busy: "Moving...",
    };
  return {
    title: `${counted(n, words)} ${n === 1 ? "is" : "are"} stored in the cloud`,
    text: `Agents on this device do not use ${it} while syncing ${words.plural} from the cloud is off. Copying brings ${it} over${words.detail}.`,
    button: "Copy to this device",
    busy: "Copying...",
  };
}

function TransferRow({ direction, count, words, run }: { direction: Direction; count: number; words: TransferWords; run(): Promise<TransferCounts> }) {
  const [outcome, setOutcome] = useState<{ text: string; error: boolean } | null>(null);
  const [start, busy] = useSingleFlight(async () => {
    setOutcome(null);
    try {
      setOutcome(transferResult(direction, await run(), words));
    } catch (error) {
      setOutcome({ text: transferFailure(error, words), error: true });
    }
  });
  if (count === 0 && outcome === null) return null;
  const shown = texts(direction, count, words);
  return (
    <div className="mt-3">
      {count > 0 && (
        <div className="rounded-lg border border-border bg-surface px-4">
          <SettingRow title={shown.title} text={shown.text}>
            <Button size="sm" disabled={busy} onClick={() => void start()}>
              {busy ? shown.busy : shown.button}
            </Button>
          </SettingRow>
        </div>
      )}
      {outcome && <Outcome text={outcome.text} error={outcome.error} />}
    </div>
  );
}

export interface TransferRowsProps {
  kind: SyncKind;
  words: TransferWords;
  /** Items kept only on this computer, offered for moving while writing to the cloud is allowed. */
  localOnly: number;
  /** Cloud items not on this computer, offered for copying while reading from the cloud is off. */
  cloudOnly: number;
  move(): Promise<TransferCounts>;
  copy(): Promise<TransferCounts>;
}

export function TransferRows({ kind, words, localOnly, cloudOnly, move, copy }: TransferRowsProps) {
  const access = useSyncAccess(kind);
  return (
    <>
      {access.write && <TransferRow direction="move" count={localOnly} words={words} run={move} />}
      {!access.read && <TransferRow direction="copy" count={cloudOnly} words={words} run={copy} />}
    </>
  );
}
