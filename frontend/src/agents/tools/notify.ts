import { isPlainObject } from "../messages/text";

export type Audience = "parent" | "siblings" | "me";
export type NotifyRole = "root" | "child" | "external";
/** Who may be e-mailed: absent (the default), a list of addresses, "critical", or "off". */
export type EmailSetting = undefined | "off" | "critical" | readonly string[];

export const MAX_AGENT_IDS = 25;
export const MAX_MESSAGE = 4_000;
export const MAX_SIBLING_LINE = 600;
export const MAX_SUBJECT = 100;
export const MAX_BLOCKS = 24;
export const MAX_BUTTONS = 2;

export const MIXED_LIST = "A list in to holds agent ids or email addresses, never both. Send one call for each.";
export const NO_MESSAGE = "Give message: what you are telling them, as plain text.";

export interface Recipients {
  audiences: Audience[];
  agents: boolean;
  emails: boolean;
}

/** What a role may address; "me" and members go when e-mail is off. */
export function recipients(role: NotifyRole, emails: EmailSetting): Recipients {
  const off = emails === "off";
  if (role === "root") return { audiences: off ? [] : ["me"], agents: true, emails: !off };
  if (role === "child") return { audiences: off ? ["parent", "siblings"] : ["parent", "siblings", "me"], agents: true, emails: false };
  return { audiences: off ? [] : ["me"], agents: false, emails: !off };
}

export const canNotify = (r: Recipients): boolean => r.audiences.length > 0 || r.agents || r.emails;

function wrongTo(r: Recipients): string {
  const words = r.audiences.map((a) => `'${a}'`);
  const lists = [r.agents ? "agent ids" : "", r.emails ? "email addresses" : ""].filter(Boolean);
  if (lists.length > 0) words.push(`a list of ${lists.join(" or of ")}`);
  const joined = words.length > 1 ? `${words.slice(0, -1).join(", ")}, or ${words.at(-1)}` : (words[0] ?? "");
  return `Give to as ${joined}.${lists.length > 0 ? " A list goes in an array, even with one entry." : ""}`;
}

const isAddress = (a: string) => {
  if (a.length > 255 || /\s/.test(a)) return false;
  const at = a.split("@");
  return at.length === 2 && at[0] !== "" && at[1]!.includes(".") && !at[1]!.startsWith(".") && !at[1]!.endsWith(".");
};

export type NotifyCall =
  | { kind: "audience"; to: Audience; message: string; urgent?: true; email?: EmailFields }
  | { kind: "agents"; to: string[]; message: string; urgent?: true }
  | { kind: "emails"; to: string[]; message: string; urgent?: true; email: EmailFields };

export interface EmailFields {
  subject?: string;
  database?: string;
  blocks?: unknown[];
}

const BLOCK_LIMITS: Record<string, (b: Record<string, unknown>) => string | undefined> = {
  heading: (b) => textUpTo(b.text, 80, "A heading"),
  text: (b) => textUpTo(b.text, 2_000, "A text block"),
  facts: (b) => listOf(b.items, 1, 8, "facts"),
  list: (b) => listOf(b.items, 1, 20, "list"),
  table: (b) =>
    !Array.isArray(b.columns) || b.columns.length < 1 || b.columns.length > 4
      ? "A table has 1 to 4 columns."
      : Array.isArray(b.rows) && b.rows.length > 20
        ? "A table has at most 20 rows."
        : undefined,
  quote: (b) => textUpTo(b.text, 1_000, "A quote"),
  callout: (b) => textUpTo(b.text, 500, "A callout"),
  button: (b) => (typeof b.label === "string" && typeof b.link === "string" ? undefined : "A button needs a label and a link."),
};

function textUpTo(v: unknown, max: number, what: string): string | undefined {
  return typeof v === "string" && v.length <= max && v.trim() !== "" ? undefined : `${what} holds 1 to ${max} characters of text.`;
}

function listOf(v: unknown, min: number, max: number, what: string): string | undefined {
  return Array.isArray(v) && v.length >= min && v.length <= max ? undefined : `A ${what} block holds ${min} to ${max} items.`;
}

function emailFields(args: Record<string, unknown>, needsDatabase: boolean): EmailFields | string {
  const out: EmailFields = {};
  if (args.subject !== undefined) {
    const subject = typeof args.subject === "string" ? args.subject.trim() : "";
    if (subject === "" || subject.length > MAX_SUBJECT || /[\r\n]/.test(subject)) return `subject is one line of 1 to ${MAX_SUBJECT} characters.`;
    out.subject = subject;
  }
  if (typeof args.database === "string" && args.database !== "") out.database = args.database;
  else if (needsDatabase) return "Give database: the database this e-mail is about.";
  if (args.blocks !== undefined) {
    if (!Array.isArray(args.blocks) || args.blocks.length < 1 || args.blocks.length > MAX_BLOCKS) return `blocks holds 1 to ${MAX_BLOCKS} blocks.`;
    let buttons = 0;
    for (const block of args.blocks) {
      if (!isPlainObject(block) || typeof block.type !== "string" || !BLOCK_LIMITS[block.type]) return "Each block has a known type.";
      const fault = BLOCK_LIMITS[block.type]!(block);
      if (fault) return fault;
      if (block.type === "button") buttons++;
    }
    if (buttons > MAX_BUTTONS) return `An e-mail holds at most ${MAX_BUTTONS} buttons.`;
    out.blocks = args.blocks;
  }
  return out;
}

/** Validates a notify call for what the role may address; an error text when it is wrong. */
export function validateNotify(input: unknown, r: Recipients): NotifyCall | { error: string } {
  const args = isPlainObject(input) ? input : {};
  const to = args.to;
  let call: { kind: "audience"; to: Audience } | { kind: "agents" | "emails"; to: string[] };
  if (typeof to === "string") {
    if (!(r.audiences as string[]).includes(to)) return { error: wrongTo(r) };
    call = { kind: "audience", to: to as Audience };
  } else if (Array.isArray(to) && (r.agents || r.emails)) {
    const list = [...new Set(to.filter((t): t is string => typeof t === "string").map((t) => t.trim()).filter(Boolean))];
    if (list.length === 0) return { error: wrongTo(r) };
    const addresses = list.some((t) => t.includes("@")) || !r.agents;
    if (addresses) {
      if (!r.emails) return { error: wrongTo(r) };
      if (list.some((t) => !t.includes("@")) && r.agents) return { error: MIXED_LIST };
      const bad = list.find((t) => !isAddress(t));
      if (bad !== undefined) return { error: `${bad} is not an email address.` };
      call = { kind: "emails", to: list };
    } else {
      if (list.length > MAX_AGENT_IDS) return { error: `to takes 1 to ${MAX_AGENT_IDS} agent ids, and this call gave ${list.length}.` };
      call = { kind: "agents", to: list };
    }
  } else return { error: wrongTo(r) };

  const message = typeof args.message === "string" ? args.message.trim() : "";
  if (message === "") return { error: NO_MESSAGE };
  if (message.length > MAX_MESSAGE)
    return { error: `This message is ${message.length} characters, and a message holds at most ${MAX_MESSAGE}. Send the findings rather than the material you read.` };
  if (call.kind === "audience" && call.to === "siblings" && message.length > MAX_SIBLING_LINE)
    return { error: `A line to siblings holds at most ${MAX_SIBLING_LINE} characters, and this one is ${message.length}. Keep it to what changes their work.` };
  const urgent = args.urgent === true ? { urgent: true as const } : {};
  if (call.kind === "emails" || (call.kind === "audience" && call.to === "me")) {
    const email = emailFields(args, call.kind === "emails");
    if (typeof email === "string") return { error: email };
    return { ...call, message, ...urgent, email } as NotifyCall;
  }
  return { ...call, message, ...urgent } as NotifyCall;
}
