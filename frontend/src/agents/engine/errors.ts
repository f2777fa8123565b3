import { APICallError, NoOutputGeneratedError } from "ai";
import { SIGN_IN_EXPIRED } from "../../ai/oneShot";

const SIGN_IN = ["not logged in", "please log in", "please run /login", "authentication_failed", "unauthorized", "invalid api key"];
const LIMITS = [
  "hit your session limit", "hit your weekly limit", "hit your opus limit", "hit your sonnet limit", "usage limit reached",
  "usage limit exceeded", "rate limit reached", "rate limit exceeded", "quota exceeded", "you've reached your", "you have reached your",
];
export const OUT_OF_DATE = "Your local install is out of date.";
export const WRONG_SUBSCRIPTION = "That computer is not signed in to the subscription this agent asked for. Pick another one.";

export type ProgramErrorClass = { kind: "sign-in"; text: string } | { kind: "limit"; text: string } | { kind: "other"; text: string };

/** What an outside program's error text means. */
export function classifyProgramError(text: string): ProgramErrorClass {
  const lower = text.toLowerCase();
  if (SIGN_IN.some((w) => lower.includes(w))) return { kind: "sign-in", text: SIGN_IN_EXPIRED };
  if (LIMITS.some((w) => lower.includes(w))) return { kind: "limit", text };
  return { kind: "other", text };
}

const RESET_WORDS = ["Invalid `signature` in `thinking` block", "bound to a different conversation"];

/** A refused replay of earlier thinking, which one call without it mends. */
export function needsReset(error: unknown): boolean {
  if (!APICallError.isInstance(error) || error.statusCode !== 400) return false;
  const text = `${error.message}\n${error.responseBody ?? ""}`;
  return RESET_WORDS.some((w) => text.includes(w));
}

/** A backend's own message when it sent one. */
function backendMessage(error: APICallError): string | undefined {
  try {
    const body = JSON.parse(error.responseBody ?? "") as { error?: { message?: unknown } | string; message?: unknown };
    if (typeof body.error === "string") return body.error;
    if (typeof body.error?.message === "string") return body.error.message;
    if (typeof body.message === "string") return body.message;
  } catch {
    // not JSON
  }
  return undefined;
}

/** The text shown for a failed turn. */
export function turnErrorText(error: unknown): string {
  if (NoOutputGeneratedError.isInstance(error) && error.cause !== undefined) return turnErrorText(error.cause);
  if (APICallError.isInstance(error)) return backendMessage(error) ?? error.message;
  if (error instanceof Error) return error.message || "unknown error";
  if (typeof error === "string" && error) return error;
  return "unknown error";
}
