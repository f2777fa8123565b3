// Sending a message: where its turn runs, the database and conversation it needs, its attachments, and then
// a turn in the cloud, on another computer, published from here, or run here in a conversation on this computer.

import type { CloudClient } from "../../cloud/client";
import { isLocalId } from "../../local/ids";
import { conversationPlace, LocalConversation, SAVE_FAILED, START_FAILED, type Place } from "../engine/places";
import type { ChatMessage } from "../engine/types";
import { storablePart, type Part } from "../messages/parts";
import { backendText } from "../publish/failures";
import type { Published, PublishInput } from "../publish";
import type { AttachFile } from "./attachments";
import { attachmentParts, SendRefusal, type ConvertDeps, type PendingAttachment, type Stored } from "./convert";
import type { MessageQueue } from "./queue";
import { SEND } from "./texts";

export { SendRefusal };

export const PREVIEW_IMAGES = 10;

/** The selected model as sending needs it. */
export interface SendSelection {
  provider: string;
  model: string;
  account?: string;
  /** A hosted model: the turn can run in the cloud. */
  runsInCloud?: boolean;
  /** Another computer of the user runs the turn. */
  delegateTo?: string;
  /** Why the cloud cannot record a turn of this selection, when it cannot. */
  refusal?: string;
}

export interface SendConversation {
  database?: string;
  agent?: string;
  /** What a new conversation starts from (a prompt or skill picked before the first message). */
  seed?: string;
  /** A turn is streaming or submitted. */
  busy: boolean;
}

export interface SendRequest {
  text: string;
  attachments: readonly PendingAttachment[];
  conversation: SendConversation;
  /** Null while the model settings load. */
  selection: SendSelection | null;
  /** The user may keep data in the cloud (the default storage location is Cloud). */
  cloudStorage: boolean;
  skills?: readonly string[];
  connectors?: readonly string[];
  withheld?: readonly string[];
  readonly?: boolean;
  thinking?: string;
  /** The view the message was sent from, when it belongs to the conversation's database. */
  view?: unknown;
  zone?: string;
}

export interface SendDeps extends ConvertDeps {
  cloud: Pick<CloudClient, "mutation">;
  /** Shows the message in the conversation at once, with previews of its first images. */
  show(message: ChatMessage, previews: readonly AttachFile[]): void;
  /** Takes back a shown message that was refused after all. */
  withdraw?(id: string): void;
  /** Creates the database a conversation moves into, and moves it there. */
  createDatabase(): Promise<string>;
  upload(database: string, file: AttachFile): Promise<Stored>;
  /** The selected subscription's sign-in; a text when there is a problem. */
  signIn(fresh: boolean): Promise<string | null>;
  /** Records a turn that runs here in a cloud-stored conversation (the publisher's `publish`). */
  publish(args: PublishInput): Promise<Published>;
  /** Runs a turn here; for a published turn with what the cloud recorded. */
  start(message: ChatMessage, recorded?: Published): void;
  queue: MessageQueue;
  /** Storage of device-local conversations; made once per conversation. */
  local?: LocalConversation;
  now?: () => number;
  newId?: () => string;
}

export type SendOutcome =
  | { kind: "nothing" }
  | { kind: "cloud"; place: Exclude<Place, "client">; agent?: string; turn?: string; database?: string }
  | { kind: "published"; recorded: Published; database?: string }
  | { kind: "started" | "queued"; agent: string; database: string };

const isCloudStored = (c: { database?: string; agent?: string }) =>
  (c.database !== undefined && !isLocalId(c.database)) || (c.agent !== undefined && !isLocalId(c.agent));

const isImage = (f: AttachFile) => f.type.startsWith("image/");

/** The text of a failed cloud call: the backend's own, else the fixed one. */
const cloudText = (error: unknown, fallback: string): string => backendText(error) ?? fallback;

/** The message as the cloud stores it. */
const storable = (m: ChatMessage): ChatMessage => ({ ...m, parts: m.parts.map((p) => storablePart(p)) });

/** One conversation panel's sender: one message is prepared at a time. */
export class Sender {
  #preparing = false;

  constructor(private readonly deps: SendDeps) {}

  get preparing(): boolean {
    return this.#preparing;
  }

  /** Sends a message; a refusal rejects with a SendRefusal whose text the panel shows. */
  async send(request: SendRequest): Promise<SendOutcome> {
    const text = request.text.trim();
    if (text === "" && request.attachments.length === 0) return { kind: "nothing" };
    if (this.#preparing) return { kind: "nothing" };
    this.#preparing = true;
    try {
      return await this.#send(request, text);
    } finally {
      this.#preparing = false;
    }
  }

  async #send(request: SendRequest, text: string): Promise<SendOutcome> {
    const deps = this.deps;
    const selection = request.selection;
    if (!selection) throw new SendRefusal(SEND.loadingModels);
    const conversation = { ...request.conversation };
    const place = conversationPlace({ database: conversation.database, agent: conversation.agent, selection });
    if (place === "client" && isCloudStored(conversation)) {
      if (!request.cloudStorage && !selection.runsInCloud) throw new SendRefusal(SEND.cloudStored);
      if (selection.refusal !== undefined) throw new SendRefusal(selection.refusal || SEND.notSent);
    }

    const message: ChatMessage = {
      id: deps.newId?.() ?? crypto.randomUUID(),
      role: "user",
      parts: text ? [{ type: "text", text }] : [],
      metadata: { sentAt: (deps.now ?? Date.now)(), ...(request.view !== undefined ? { view: request.view } : {}) },
    };
    deps.show(message, request.attachments.map((a) => a.file).filter(isImage).slice(0, PREVIEW_IMAGES));
    try {
      return await this.#deliver(request, conversation, selection, message, place);
    } catch (error) {
      deps.withdraw?.(message.id);
      throw error;
    }
  }

  async #deliver(request: SendRequest, conversation: SendConversation, selection: SendSelection, message: ChatMessage, place: Place): Promise<SendOutcome> {
    const deps = this.deps;

    let createdDatabase = false;
    if (!conversation.database && (!request.cloudStorage || request.attachments.length > 0)) {
      try {
        conversation.database = await deps.createDatabase();
      } catch {
        throw new SendRefusal(SEND.noDatabase);
      }
      createdDatabase = true;
      place = conversationPlace({ database: conversation.database, agent: conversation.agent, selection });
    }
    if (selection.delegateTo && (isLocalId(conversation.database) || isLocalId(conversation.agent))) throw new SendRefusal(SEND.deviceLocal);

    if (request.attachments.length > 0) message.parts = [...message.parts, ...(await this.#attachments(request.attachments, conversation.database!))];

    if (place !== "client") {
      const args: Record<string, unknown> = {
        message: storable(message),
        skills: request.skills ?? [],
        connectors: request.connectors ?? [],
        withheld: request.withheld ?? [],
        readonly: request.readonly === true,
        thinking: request.thinking,
        runner:
          place === "device"
            ? { kind: "device", device: selection.delegateTo, provider: selection.provider, model: selection.model, account: selection.account }
            : { kind: "cloud", model: selection.model },
        zone: request.zone ?? Intl.DateTimeFormat().resolvedOptions().timeZone,
      };
      if (conversation.agent) args.agent = conversation.agent;
      else if (conversation.seed !== undefined) args.seed = conversation.seed;
      if (conversation.database && (!conversation.agent || createdDatabase)) args.database = conversation.database;
      let answer: { agent?: string; turn?: string } | null;
      try {
        answer = await deps.cloud.mutation("turns:send", args);
      } catch (error) {
        throw new SendRefusal(cloudText(error, SEND.notSent));
      }
      return { kind: "cloud", place, agent: answer?.agent ?? conversation.agent, turn: answer?.turn, database: conversation.database };
    }

    // Without a database here, cloud storage is on and the new conversation lives in the cloud.
    if (isCloudStored(conversation) || conversation.database === undefined) {
      const problem = await deps.signIn(false);
      if (problem) throw new SendRefusal(problem);
      const args: PublishInput = {
        message: storable(message),
        thinking: request.thinking,
        skills: [...(request.skills ?? [])],
        connectors: [...(request.connectors ?? [])],
        withheld: [...(request.withheld ?? [])],
        readonly: request.readonly === true,
      };
      if (conversation.agent) args.agent = conversation.agent;
      else if (conversation.seed !== undefined) args.seed = conversation.seed;
      if (conversation.database) args.database = conversation.database;
      let recorded: Published;
      try {
        recorded = await deps.publish(args);
      } catch (error) {
        throw new SendRefusal(cloudText(error, SAVE_FAILED));
      }
      deps.start(message, recorded);
      return { kind: "published", recorded, database: conversation.database };
    }

    const database = conversation.database!;
    const local = deps.local ?? new LocalConversation(deps.cloud, conversation.agent);
    let agent: string;
    try {
      agent = await local.start({ database, skills: [...(request.skills ?? [])], connectors: [...(request.connectors ?? [])], seed: conversation.seed });
    } catch {
      throw new SendRefusal(START_FAILED);
    }
    const problem = await deps.signIn(false);
    if (problem) throw new SendRefusal(problem);
    if (conversation.busy) {
      deps.queue.enqueue(message);
      return { kind: "queued", agent, database };
    }
    deps.start(message);
    return { kind: "started", agent, database };
  }

  async #attachments(items: readonly PendingAttachment[], database: string): Promise<Part[]> {
    const stored = await Promise.all(
      items.map(async (a): Promise<PendingAttachment> => {
        if (a.stored !== undefined) return a;
        try {
          return { ...a, stored: await this.deps.upload(database, a.file) };
        } catch {
          return { ...a, stored: "failed" };
        }
      }),
    );
    return attachmentParts(stored, this.deps);
  }
}
