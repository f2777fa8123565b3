import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAiSetup, useAiSetupStore } from "../../../settings/aiSetup";
import { defaultPolicies, usePoliciesStore } from "../../../settings/policies";
import { usePreferencesStore } from "../../../settings/preferences";
import { useFakeAi } from "../../../test/fakeAiBridge";
import { renderInSettingsHost } from "../../../test/settingsHost";
import { useHarnessStore } from "./harness";
import { ModelProvidersView } from "./ModelsSection";

const ai = useFakeAi({ models: ["tuned-1"] });
let { fake, backEnd } = ai;
beforeEach(() => {
  ({ fake, backEnd } = ai);
  useAiSetupStore.setState({ loaded: true, setup: defaultAiSetup() });
  usePoliciesStore.setState({ policies: defaultPolicies() });
  usePreferencesStore.setState({ selection: null, thinking: {} });
  useHarnessStore.setState({ phases: { claude: { kind: "idle" }, codex: { kind: "running", label: "Setting up integration..." } }, accounts: { claude: [], codex: [] } });
  Object.assign(ai.bridge.answers, {
    list_harness_accounts: (args: unknown) =>
      (args as { kind: string }).kind === "codex" ? [{ id: "c1", label: "Work", pending: false, disabled: false }] : [],
    detect_harness: () => ({ state: "outdated" }),
  });
});

describe("the models section", () => {
  it("connects a key at a custom endpoint, then disconnects it and deletes the key", async () => {
    const user = userEvent.setup();
    renderInSettingsHost(<ModelProvidersView />);
    await user.click(within(screen.getByText("OpenAI (API key)").parentElement!.parentElement!).getByRole("button", { name: "Connect" }));
    await user.type(screen.getByPlaceholderText("sk-..."), "sk-typed");
    await user.type(screen.getByPlaceholderText("https://api.openai.com/v1"), `${fake.url}/v1`);
    await user.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByRole("button", { name: "Disconnect" });
    expect(useAiSetupStore.getState().setup).toMatchObject({ connected: ["openai-key"], byoConfig: { "openai-key": { models: ["tuned-1"], keyOrigin: fake.url } } });
    expect(backEnd.secrets.get("openai_api_key")).toBe("sk-typed");
    await user.click(screen.getByRole("button", { name: "Disconnect" }));
    await vi.waitFor(() => expect(backEnd.secrets.has("openai_api_key")).toBe(false));
    expect(useAiSetupStore.getState().setup.connected).toEqual([]);
  });

  it("shows a key's failed test and an account being updated", async () => {
    const user = userEvent.setup();
    renderInSettingsHost(<ModelProvidersView />);
    expect(await screen.findByText("Updating")).toBeTruthy();
    expect(screen.getByText("Work")).toBeTruthy();
    await user.click(within(screen.getByText("Gemini (API key)").parentElement!.parentElement!).getByRole("button", { name: "Connect" }));
    fake.queue({ status: 401 });
    await user.type(screen.getByPlaceholderText("AIza..."), "AIza-bad");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Key rejected (HTTP 401).");
    expect(backEnd.secrets.size).toBe(0);
  });

  it("keeps the own providers out when the organisation forbids them", () => {
    usePoliciesStore.setState({ policies: { ...defaultPolicies(), customProviders: "forbidden", blockedProviders: ["glm-by-zentrova"] } });
    renderInSettingsHost(<ModelProvidersView />);
    expect(screen.queryByText("API keys")).toBeNull();
    expect((screen.getByRole("switch", { name: "GLM" }) as HTMLInputElement).disabled).toBe(true);
  });
});
