// Delegated turns as the page runs them: accepted here, run through the transport of their provider and
// published by the page's publisher under its holder; released when the page goes away.

import type { ChatTransport, UIMessage } from "ai";
import type { CloudClient } from "../../cloud/client";
import type { Publisher } from "../publish";
import { DelegatedTurns, type AcceptedTurn } from "./delegated";

export interface LiveDelegatedOptions {
  cloud: Pick<CloudClient, "mutation" | "watch">;
  publisher: Pick<Publisher, "holder" | "open" | "run">;
  device: string;
  deviceName?: string;
  /** The transport of the turn's provider: the engine's, or a coding-agent session's. */
  transportFor(turn: AcceptedTurn): ChatTransport<UIMessage> | Promise<ChatTransport<UIMessage>>;
  stopScheduler?: () => void;
  /** Where "pagehide" is heard; the window by default. */
  target?: Pick<Window, "addEventListener" | "removeEventListener">;
}

export function startDelegatedTurns(options: LiveDelegatedOptions): { turns: DelegatedTurns; stop(): Promise<void> } {
  const turns = new DelegatedTurns({
    cloud: options.cloud,
    device: options.device,
    deviceName: options.deviceName,
    holder: options.publisher.holder,
    stopScheduler: options.stopScheduler,
    execute: async (turn, context) => {
      const transport = await options.transportFor(turn);
      const opened = { turn: turn.turn, agent: turn.agent, base: turn.start ?? 0, delegated: true, patience: context.patience };
      options.publisher.open(typeof turn.reply === "string" ? { ...opened, reply: turn.reply } : opened);
      // The publisher settles what goes wrong from here on.
      await options.publisher.run({ turn: turn.turn }, context.adapt(transport), context.signal);
    },
  });
  const target = options.target ?? (typeof window !== "undefined" ? window : undefined);
  const onHide = () => void turns.unload();
  target?.addEventListener("pagehide", onHide);
  void turns.start();
  return {
    turns,
    stop: async () => {
      target?.removeEventListener("pagehide", onHide);
      await turns.unload();
    },
  };
}
