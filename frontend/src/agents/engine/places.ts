import type { CloudClient } from "../../cloud/client";
import { isLocalId } from "../../local/ids";
import { conversationTitle } from "../messages/title";
import type { ChatMessage } from "./types";

export type Place = "client" | "cloud" | "device";

export interface PlaceInput {
  database?: string;
  agent?: string;
  /** The selected model: whether it runs in the cloud, and the computer it is handed to. */
  selection: { runsInCloud?: boolean; delegateTo?: string };
}

/** Where a conversation's turns run. A device-local conversation never runs in the cloud. */
export function conversationPlace(input: PlaceInput): Place {
  if (isLocalId(input.database) || isLocalId(input.agent)) return "client";
  if (input.selection.delegateTo) return "device";
  if (input.selection.runsInCloud) return "cloud";
  return "client";
}

export const START_FAILED = "Could not start this conversation.";
export const SAVE_FAILED = "Could not save this conversation, so it did not start.";

export interface NewConversation {
  database: string;
  skills?: string[];
  connectors?: string[];
  seed?: unknown;
}

/** A device-local conversation's storage: created once, then appended to after each reply. */
export class LocalConversation {
  #agent: string | undefined;
  #persisted: number;

  constructor(
    private readonly client: Pick<CloudClient, "mutation">,
    agent?: string,
    persisted = 0,
  ) {
    this.#agent = agent;
    this.#persisted = persisted;
  }

  get agent(): string | undefined {
    return this.#agent;
  }

  get persisted(): number {
    return this.#persisted;
  }

  /** Creates the conversation in its database and answers its id. */
  async start(input: NewConversation): Promise<string> {
    if (this.#agent) return this.#agent;
    const args: Record<string, unknown> = { database: input.database };
    if (input.skills?.length) args.skills = input.skills;
    if (input.connectors?.length) args.connectors = input.connectors;
    if (input.seed !== undefined) args.seed = input.seed;
    let id: unknown;
    try {
      id = await this.client.mutation("agents:insert", args);
    } catch {
      throw new Error(START_FAILED);
    }
    if (typeof id !== "string" || id === "") throw new Error(START_FAILED);
    this.#agent = id;
    return id;
  }

  /** Sends the messages not yet stored, with the title from the first user text. */
  async save(messages: readonly ChatMessage[]): Promise<void> {
    if (!this.#agent) throw new Error(SAVE_FAILED);
    const fresh = messages.slice(this.#persisted);
    if (fresh.length === 0) return;
    const args: Record<string, unknown> = { agent: this.#agent, messages: fresh };
    const title = conversationTitle(messages);
    if (title !== undefined) args.title = title;
    try {
      await this.client.mutation("agents:append", args);
    } catch {
      throw new Error(SAVE_FAILED);
    }
    this.#persisted = messages.length;
  }
}

/** A coding-agent program on this computer runs at most two subagents at once. */
export const HARNESS_SUBAGENT_LIMIT = 2;
