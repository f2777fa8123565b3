// The follow-up suggestion of the chat box: after a reply, the next thing the user might type, asked of the
// conversation's model. Installed at start-up; until then, and on any failure, there is no suggestion.
import { selectionText } from "../../ai/catalogue";
import { resolveModel } from "../../ai/models";
import { currentContext, effectiveSelection } from "../../ai/providers";
import { usePreferencesStore } from "../../settings/preferences";
import { suggestFollowUp } from "./structured";

export type FollowUpProvider = (messages: ReadonlyArray<{ role: string; text: string }>, signal?: AbortSignal) => Promise<string>;

let provider: FollowUpProvider = async () => "";

/** The suggestion for a conversation's messages, or "" when there is none. */
export async function followUpFor(messages: ReadonlyArray<{ role: string; text: string }>, signal?: AbortSignal): Promise<string> {
  try {
    return await provider(messages, signal);
  } catch (error) {
    if (!signal?.aborted) console.warn("[ai] no follow-up suggestion", error);
    return "";
  }
}

/** Replaces the provider (start-up and tests). */
export function setFollowUpProvider(next: FollowUpProvider): void {
  provider = next;
}

/** The start-up's provider: the selected model, hosted or the device's own, through the model resolver. */
export function installFollowUpProvider(): void {
  setFollowUpProvider(async (messages, signal) => {
    const selection = effectiveSelection(usePreferencesStore.getState().selection, currentContext());
    if (!selection) return "";
    const { model, profile } = await resolveModel(selectionText(selection));
    return suggestFollowUp({ model, profile, messages, signal });
  });
}
