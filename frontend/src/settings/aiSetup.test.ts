// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAuth } from "../auth/fake";
import { createSession } from "../session/session";
import { memoryStore } from "../test/memoryStore";
import { defaultAiSetup, loadAiSetup, resetAiSetupOnSignOut, useAiSetupStore } from "./aiSetup";

beforeEach(() => {
  useAiSetupStore.setState({ loaded: false, setup: defaultAiSetup() });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("the AI set-up", () => {
  it.each([
    ["nothing stored", null, defaultAiSetup()],
    ["an unreadable text", "{answered", defaultAiSetup()],
    ["a JSON value that is no record", "[true]", defaultAiSetup()],
    ["a partial record", '{"answered":true}', { ...defaultAiSetup(), answered: true }],
    [
      "fields of the wrong type",
      '{"answered":"yes","hostedEnabled":"all","connected":["openai-key",3],"byoConfig":[],"updatedAt":"now"}',
      { ...defaultAiSetup(), connected: ["openai-key"] },
    ],
    [
      "providers outside the catalogue or of another kind",
      JSON.stringify({
        hostedEnabled: ["glm-by-zentrova", "openai-key", "mystery"],
        connected: ["claude-cli", "claude-by-zentrova", "claude-cli"],
        byoDisabled: ["nobody"],
        byoConfig: {
          "gemini-key": { baseUrl: " https://g.example/v1beta ", models: ["m1", "", "m1", 4], keyOrigin: "https://g.example" },
          "claude-cli": { baseUrl: "https://x.example" },
          "openai-key": { baseUrl: 5 },
        },
      }),
      {
        ...defaultAiSetup(),
        hostedEnabled: ["glm-by-zentrova"],
        connected: ["claude-cli"],
        byoDisabled: [],
        byoConfig: { "gemini-key": { baseUrl: "https://g.example/v1beta", models: ["m1"], keyOrigin: "https://g.example" } },
      },
    ],
  ])("loads %s", async (_, stored, expected) => {
    const kv = memoryStore();
    if (stored !== null) kv.values.set("aiConfig", stored);
    await loadAiSetup(kv);
    expect(useAiSetupStore.getState()).toEqual({ loaded: true, setup: expected });
  });

  it("counts as loaded with the defaults when the store cannot be read", async () => {
    const kv = memoryStore();
    kv.get = () => Promise.reject(new Error("store busy"));
    await loadAiSetup(kv);
    expect(useAiSetupStore.getState()).toEqual({ loaded: true, setup: defaultAiSetup() });
  });

  it("is asked again of the next user after a sign-out, keeping the own-key settings", async () => {
    const kv = memoryStore();
    kv.values.set(
      "aiConfig",
      JSON.stringify({
        answered: true,
        hostedEnabled: [],
        connected: ["openai-key"],
        byoDisabled: ["openai-key"],
        byoConfig: { "openai-key": { baseUrl: "https://proxy.example/v1" } },
      }),
    );
    await loadAiSetup(kv);
    const stop = resetAiSetupOnSignOut(kv);
    try {
      await createSession(new FakeAuth(), memoryStore(), kv).signOut();
    } finally {
      stop();
    }
    const stored = JSON.parse(kv.values.get("aiConfig")!);
    expect(stored).toEqual({
      answered: false,
      hostedEnabled: ["claude-by-zentrova"],
      connected: [],
      byoDisabled: ["openai-key"],
      byoConfig: { "openai-key": { baseUrl: "https://proxy.example/v1" } },
      updatedAt: expect.any(Number),
    });
    expect(useAiSetupStore.getState().setup).toEqual(stored);
  });
});
