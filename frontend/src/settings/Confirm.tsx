import { failureText } from "../failures";
import { InlineConfirm } from "../ui";

/** A small confirmation over a section: its question, an optional explanation, and the two answers. */
export const Confirm = InlineConfirm;

/** The backend's own sentence when it gave one, else the section's wording; raw engine text never shows. */
export const messageOr = (error: unknown, fallback: string): string => failureText(error, fallback, "[settings]");

/** Names compared for clashes: trimmed, white space collapsed, without case. */
export const sameNameKey = (name: string): string => name.trim().replace(/\s+/g, " ").toLowerCase();
