import type { ChatTransport, Tool, UIMessage, UIMessageChunk } from "ai";
import { defaultEffort, parseSelection, type EffortLevel } from "../../ai/catalogue";
import { resolveModel } from "../../ai/models";
import { callCommand } from "../../bridge";
import { isLocalId } from "../../local/ids";
import { closeBrowsersOf } from "../browser/desktop";
import { localPdfMarkdown } from "../chat/convert";
import { acceptsOf, attachmentsAsText } from "./attachedFiles";
import type { Sections } from "../prompt/sections";
import { turnConnectorTools } from "./connectors";
import { turnErrorText } from "./errors";
import { runTurn, type TurnOptions } from "./loop";
import type { LocalConversation } from "./places";
import type { ChatMessage } from "./types";

export interface DesktopTransportOptions extends Partial<Pick<TurnOptions, "receive" | "interject" | "decisions" | "shouldStop" | "onStepUsage" | "scope" | "attachments">> {
  /** The conversation's model selection in its text form. */
  selection: () => string;
  effort?: () => EffortLevel | undefined;
  database?: string;
  /** "child" when the conversation has a parent. */
  role?: "root" | "child";
  /** The stable system prompt and the context sections for this turn. */
  prompt: (role: "root" | "child") => Promise<{ system: string; context: Sections }> | { system: string; context: Sections };
  /** The catalogue's tools for the role. */
  tools: (role: "root" | "child") => Record<string, Tool>;
  /** The connectors chosen for the conversation (ids or slugs); their tools are read as each turn starts. */
  connectors?: () => readonly string[];
  /** Stores a device-local conversation after each reply. */
  storage?: LocalConversation;
  /** The subagent scheduler, told of this computer as a place where subagents of this model run. */
  scheduler?: { register(place: SubagentPlace): void };
}

export const SUBAGENT_LIMIT = 25;

/** The markdown of a PDF stored in a database on this computer, by its media key. */
const pdfMarkdownOf = (database: string | undefined) => (mediaKey: string) =>
  isLocalId(database) ? localPdfMarkdown(callCommand)({} as never, { mediaKey, db: database }) : Promise.resolve(null);

/** Where a conversation's subagents run on this computer: at most 25 at once, with the subagent's tools and prompt. */
export interface SubagentPlace {
  limit: number;
  selection: string;
  transport: ChatTransport<UIMessage>;
}

/** The tools of a turn: the catalogue's, then the connectors' under names the catalogue leaves free. */
export function turnTools(catalogue: Record<string, Tool>, connectors: Record<string, Tool> = {}): Record<string, Tool> {
  const tools = { ...catalogue };
  for (const [name, t] of Object.entries(connectors)) if (!(name in tools)) tools[name] = t;
  return tools;
}

/** Runs a conversation's turns on this computer; a turn cannot be re-attached after a reload. */
export function createDesktopTransport(options: DesktopTransportOptions): ChatTransport<UIMessage> {
  const role = options.role ?? "root";
  if (role === "root" && options.scheduler)
    options.scheduler.register({
      limit: SUBAGENT_LIMIT,
      selection: options.selection(),
      transport: createDesktopTransport({ ...options, role: "child", storage: undefined, scheduler: undefined }),
    });
  return {
    async sendMessages({ chatId, messages, abortSignal, body }) {
      // A stopped turn leaves no browser of its agent running.
      abortSignal?.addEventListener("abort", () => void closeBrowsersOf(chatId), { once: true });
      let all = messages as unknown as ChatMessage[];
      const resume = (body as { resume?: unknown } | undefined)?.resume;
      if (typeof resume === "string" && resume !== "")
        all = [...all, { id: `resume-${Date.now().toString(36)}`, role: "user", parts: [{ type: "text", text: resume }] }];
      const selection = options.selection();
      const { model, profile } = await resolveModel(selection, { database: options.database });
      const parsed = parseSelection(selection);
      const thinking = options.effort?.() ?? (parsed ? defaultEffort(parsed.provider, parsed.model) : "medium");
      const { system, context } = await options.prompt(role);
      const tools = turnTools(options.tools(role), await turnConnectorTools(options.connectors?.() ?? []));
      let reply: ChatMessage | undefined;
      const stream = runTurn({
        model,
        profile,
        system,
        context,
        messages: all,
        tools,
        thinking,
        role,
        abortSignal,
        onError: turnErrorText,
        onEnd: (r) => {
          reply = r;
        },
        receive: options.receive,
        interject: options.interject,
        decisions: options.decisions,
        shouldStop: options.shouldStop,
        onStepUsage: options.onStepUsage,
        attachments: options.attachments ?? attachmentsAsText(pdfMarkdownOf(options.database)),
        accepts: acceptsOf(selection),
        scope: options.scope ?? options.database,
      });
      const storage = options.storage;
      if (!storage) return stream;
      return stream.pipeThrough(
        new TransformStream<UIMessageChunk, UIMessageChunk>({
          async flush(controller) {
            if (!reply) return;
            try {
              await storage.save([...all.filter((m) => m.id !== reply!.id), reply]);
            } catch (error) {
              controller.enqueue({ type: "error", errorText: (error as Error).message });
            }
          },
        }),
      );
    },
    async reconnectToStream() {
      return null;
    },
  };
}
