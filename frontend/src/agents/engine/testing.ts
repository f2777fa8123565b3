import { defaultAiSetup } from "../../settings/aiSetup";
import { defaultPolicies } from "../../settings/policies";
import { createResolver } from "../../ai/resolver";
import type { FakeAiSetup } from "../../test/fakeAiBridge";
import type { ChatMessage } from "./types";

export { readReply } from "./replies";

/** A resolver whose own-key providers all reach the fake provider through the proxy. */
export function fakeResolver(ai: FakeAiSetup) {
  for (const key of ["anthropic_api_key", "openai_api_key", "gemini_api_key"]) ai.backEnd.secrets.set(key, `${key}-value`);
  const setup = { ...defaultAiSetup(), connected: ["anthropic-key", "openai-key", "gemini-key"] };
  return createResolver({ siteUrl: ai.fake.url, token: async () => "token", context: () => ({ setup, policies: defaultPolicies() }), warn: () => {} });
}

export const user = (id: string, text: string): ChatMessage => ({ id, role: "user", parts: [{ type: "text", text }] });
export const said = (id: string, text: string, parts: ChatMessage["parts"] = []): ChatMessage => ({
  id,
  role: "assistant",
  parts: [...parts, { type: "step-start" }, { type: "text", text }],
});
