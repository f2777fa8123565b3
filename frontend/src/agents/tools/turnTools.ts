import { jsonSchema, tool, type Tool } from "ai";
import { isPlainObject } from "../messages/text";
import { CATALOGUE, toolNames, type Role, type ToolDescriptor } from "./catalogue";
import { canNotify, recipients, validateNotify, type EmailSetting, type NotifyCall } from "./notify";
import { labelResult } from "./results";
import { routeToolCall, type RouterContext } from "./router";
import { WAIT_EXTRAS, type WaitExtras } from "../engine/types";

type Schema = { type?: unknown; enum?: unknown; items?: unknown };

function typeFault(name: string, value: unknown, schema: Schema): string | undefined {
  if (Array.isArray(schema.enum) && !schema.enum.includes(value)) return `${name} must be one of ${schema.enum.join(", ")}.`;
  const ok: Record<string, (v: unknown) => boolean> = {
    string: (v) => typeof v === "string",
    number: (v) => typeof v === "number" && Number.isFinite(v),
    integer: (v) => Number.isInteger(v),
    boolean: (v) => typeof v === "boolean",
    array: Array.isArray,
    object: isPlainObject,
  };
  const check = typeof schema.type === "string" ? ok[schema.type] : undefined;
  if (check && !check(value)) return `${name} must be ${schema.type === "array" || schema.type === "object" || schema.type === "integer" ? "an" : "a"} ${schema.type}.`;
  return undefined;
}

/** Checks a call's arguments against the descriptor's schema; an error text when they do not fit. */
export function inputFault(d: ToolDescriptor, input: unknown): string | undefined {
  if (!isPlainObject(input)) return "Arguments must be an object.";
  for (const name of d.inputSchema.required ?? []) if (input[name] === undefined) return `${name} is required.`;
  for (const [name, value] of Object.entries(input)) {
    const schema = d.inputSchema.properties[name] as Schema | undefined;
    if (!schema) return `${name} is not an argument of this tool.`;
    if (value === undefined) continue;
    const fault = typeFault(name, value, schema);
    if (fault) return fault;
  }
  return undefined;
}

export interface TurnToolOptions {
  role: Role;
  emails?: EmailSetting;
  router: RouterContext;
  /** Shows questions to the user and answers {answers}; the call id lets a published turn match the answer. */
  ask?: (input: unknown, signal?: AbortSignal, toolCallId?: string) => Promise<unknown>;
  /** The wait handler of the subagent scheduler; without one there is no wait tool. */
  wait?: (input: unknown, call: { toolCallId: string; signal?: AbortSignal } & Partial<WaitExtras>) => Promise<unknown>;
  /** Delivers a notification to agents on this computer. */
  send?: (call: NotifyCall) => Promise<unknown>;
  /** The conversation's earlier tool outputs, for result labels. */
  earlier?: () => unknown[];
}

const NO_NOTIFY = "This conversation cannot send notifications.";

/** The catalogue tools of a turn, each validated first and run through the router. */
export function catalogueTools(options: TurnToolOptions): Record<string, Tool> {
  const tools: Record<string, Tool> = {};
  const allowed = recipients(options.role, options.emails);
  for (const name of toolNames(options.role)) {
    const d = CATALOGUE[name]!;
    if (name === "wait" && !options.wait) continue;
    if (name === "notify" && !canNotify(allowed)) continue;
    const description = name === "notify" ? notifyDescription(allowed) : d.description;
    tools[name] = tool({
      description,
      inputSchema: jsonSchema(d.inputSchema as never),
      execute: async (input: unknown, call) => {
        const fault = inputFault(d, input);
        if (fault) throw new Error(fault);
        const signal = call.abortSignal;
        if (name === "ask" && options.ask) return options.ask(input, signal, call.toolCallId);
        if (name === "wait") {
          const extras = (call as { [WAIT_EXTRAS]?: WaitExtras })[WAIT_EXTRAS];
          return options.wait!(input, { toolCallId: call.toolCallId, signal, ...extras });
        }
        if (name === "notify") {
          const checked = validateNotify(input, allowed);
          if ("error" in checked) throw new Error(checked.error);
          if (checked.kind === "agents" || (checked.kind === "audience" && checked.to !== "me")) {
            if (!options.send) throw new Error(NO_NOTIFY);
            return options.send(checked);
          }
        }
        const result = await routeToolCall(name, input, options.router, { signal });
        return labelResult(name, result, options.earlier?.() ?? []);
      },
    });
  }
  return tools;
}

function notifyDescription(r: ReturnType<typeof recipients>): string {
  const forms = [...r.audiences.map((a) => `'${a}'`), ...(r.agents ? ["a list of agent ids"] : []), ...(r.emails ? ["a list of email addresses"] : [])];
  return `${CATALOGUE.notify!.description} Give to as ${forms.join(", ")}.`;
}
