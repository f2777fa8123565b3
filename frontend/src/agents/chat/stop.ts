// Stopping a conversation, and what the panel does with a turn's error.

import type { CloudClient } from "../../cloud/client";
import { SIGN_IN_EXPIRED } from "../../ai/oneShot";
import { OUT_OF_DATE } from "../engine/errors";

export interface StopInput {
  agent?: string;
  /** The conversation is recorded in the cloud, which stops the work it started there. */
  cloudRecorded: boolean;
  /** Aborts the turn running here. */
  abortLocal?: () => void;
  /** Cancels the agent's subagents that run on this computer. */
  subagents: { abort(agent: string): void };
  cloud: Pick<CloudClient, "mutation">;
  /** Marks the conversation as stopping while this runs. */
  stopping?: (on: boolean) => void;
}

export async function stopConversation(input: StopInput): Promise<void> {
  input.stopping?.(true);
  try {
    if (input.agent) input.subagents.abort(input.agent);
    if (!input.cloudRecorded) input.abortLocal?.();
    else if (input.agent) await input.cloud.mutation("turns:stop", { agent: input.agent });
  } finally {
    input.stopping?.(false);
  }
}

export interface TurnErrorView {
  text: string;
  /** The sign-in was checked afresh; the panel offers to continue once it is fixed. */
  recheck: boolean;
}

/** A turn's error as the panel shows it: sign-in and install errors re-check the sign-in, fresh. */
export async function turnError(text: string, signIn: (fresh: boolean) => Promise<string | null>): Promise<TurnErrorView> {
  if (text !== SIGN_IN_EXPIRED && text !== OUT_OF_DATE) return { text, recheck: false };
  const problem = await signIn(true);
  return { text: problem ?? text, recheck: true };
}
