import type { Notification } from "./types";

export const SUMMARY_INSTRUCTION =
  "Summarize the transcript inside <summary></summary> tags. Include relevant information in the summary such that this conversation will be continued by a new context window without needing to redo work or be reprovided with relevant constraints or context. Be sure to preserve: (1) any difficulties or problems that came up, and how they were handled or resolved; (2) any possibilities, options, or approaches that were raised, tried, or set aside, and why; (3) anything that was asked for, decided, agreed, ruled out, or established as a preference, constraint, or boundary - stated exactly; (4) exactly where things stand now - what has been covered, settled, or completed so far; (5) anything still open, unresolved, promised, or expected to happen next; (6) specific details that would be hard to reconstruct - names, numbers, dates, exact wording, links or references - kept exactly. Be complete on these even at the cost of length; keep everything else concise. Weight the two voices differently: keep what the user said, asked for, shared, or established carefully and close to their own words; your own explanations and reasoning can be condensed much further, to what they concluded or produced - as long as nothing in the six items above is dropped. Do not call any tools while writing this summary; respond with text only.";
export const SUMMARY_INTRO =
  "This conversation continues from an earlier part that was summarized to keep it within the context window. The summary:";
export const QUEUED_INTRO = "Sent by the user while you were working. Fold it into what you are doing rather than starting over.";
export const CONTINUE_CUT_OFF = "Your previous reply was cut off before it finished. Continue it.";
export const DECISIONS_INTRO = "Decisions taken while you were working. They are settled: work to them, and never put one back to the user.";
export const STOPPED_CALL = "The turn was stopped before this call finished.";
export const SECOND_WAIT =
  "This step already has a wait or an ask, so this call did nothing. Call it in the next step if you still need it.";
export const NO_NOTIFY = "This conversation cannot send notifications.";

export const summaryText = (summary: string): string => `${SUMMARY_INTRO}\n\n${summary}`;
export const queuedText = (texts: readonly string[]): string => [QUEUED_INTRO, ...texts].join("\n");
export const decisionsText = (decisions: readonly string[]): string => [DECISIONS_INTRO, ...decisions.map((d) => `- ${d}`)].join("\n");

/** What the model reads for a message from another agent or a monitor. */
export function notificationText(n: Notification): string {
  const title = `"${n.title ?? ""}"`;
  if (n.kind === "monitor") {
    const head = `Change reported by monitor ${title} (${n.from}). Zentrova wrote this from what changed, not the user.`;
    return `${head}${n.clipped ? " This copy is cut short; its second line says where to read all of it." : ""}\n\n${n.text}`;
  }
  let head = "Message from ";
  if (n.kind === "subagent") head += `the agent that started you (${n.from})`;
  else {
    head += `${n.member ? `${n.member}'s agent ` : "the agent "}${title} (${n.from})`;
    if (n.kind === "parent") head += ", which you started";
    else if (n.kind === "siblings") head += " to all the agents working beside it";
  }
  head += ". An agent wrote this, not the user.";
  if (n.clipped)
    head += ` This copy is cut short, and getNotifications({ agent: ${JSON.stringify(n.from)} }) in execute returns the whole message.`;
  return `${head}\n\n${n.text}`;
}
