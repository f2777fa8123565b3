import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it } from "vitest";
import { useHarnessStore } from "../agents/harness/setup/harness";
import { defaultAiSetup, useAiSetupStore } from "../settings/aiSetup";
import { defaultPolicies, usePoliciesStore } from "../settings/policies";
import { usePreferencesStore } from "../settings/preferences";
import { memoryStore } from "../test/memoryStore";
import { ModelPicker } from "./ModelPicker";
import { usePickerState } from "./usePicker";

const kv = memoryStore();

function Panel({ localOnly = false }: { localOnly?: boolean }) {
  const state = usePickerState(kv, {
    localOnly,
    devices: [{ id: "d1", name: "Studio", providers: [{ provider: "codex-cli", state: "ready", models: ["gpt-6-astra"], accounts: [{ id: "x1", label: "Studio" }] }] }],
  });
  return <ModelPicker {...state} onAddModel={() => {}} onAddProvider={() => {}} />;
}

beforeEach(() => {
  kv.values.clear();
  useAiSetupStore.setState({ loaded: true, setup: { ...defaultAiSetup(), connected: ["codex-cli"] } });
  usePoliciesStore.setState({ policies: defaultPolicies() });
  usePreferencesStore.setState({ selection: null, thinking: {} });
  useHarnessStore.setState({ accounts: { claude: [], codex: [{ id: "c1", label: "", email: "me@x.example", plan: "plus", pending: false, disabled: false }] } });
});

it("shows the effective selection and stores the user's choices of model and effort", async () => {
  const user = userEvent.setup();
  render(<Panel />);
  expect(screen.getByRole("button", { name: "Model: Sonnet 5.5" }).textContent).toBe("Sonnet 5.5");
  await user.click(screen.getByRole("button", { name: /^Model(: |$)/ }));
  await user.click(screen.getByRole("menuitemradio", { name: "GPT-6 Astra" }));
  // Only the subscription runs that model here: its account on this computer comes before another computer.
  expect(JSON.parse(kv.values.get("aiRouting")!)).toEqual({ provider: "codex-cli", model: "gpt-6-astra", account: "c1" });
  await user.click(screen.getByRole("button", { name: /^Provider(: |$)/ }));
  expect(screen.getAllByRole("menuitemradio").map((b) => b.textContent)).toEqual(["Plus / me@x.example", "Subscription / StudioStudio"]);
  await user.click(screen.getAllByRole("menuitemradio")[1]);
  expect(JSON.parse(kv.values.get("aiRouting")!)).toEqual({ provider: "codex-cli", model: "gpt-6-astra", device: "d1", account: "x1" });
  await user.click(screen.getByRole("button", { name: /^Effort(: |$)/ }));
  await user.click(screen.getByRole("menuitemradio", { name: "Max" }));
  expect(JSON.parse(kv.values.get("aiThinking")!)).toEqual({ "codex-cli:gpt-6-astra": "max" });
});

it("offers only this computer's rows to a device-local conversation, away from a selection elsewhere", async () => {
  usePreferencesStore.setState({ selection: { provider: "codex-cli", model: "gpt-6-astra", device: "d1", account: "x1" } });
  const user = userEvent.setup();
  render(<Panel localOnly />);
  expect(screen.getByRole("button", { name: "Model: Sonnet 5.5" }).textContent).toBe("Sonnet 5.5");
  await user.click(screen.getByRole("button", { name: /^Model(: |$)/ }));
  await user.click(screen.getByRole("menuitemradio", { name: "GPT-6 Astra" }));
  expect(JSON.parse(kv.values.get("aiRouting")!)).toEqual({ provider: "codex-cli", model: "gpt-6-astra", account: "c1" });
  // One row is left for the model, so there is no provider to choose.
  expect(screen.queryByRole("button", { name: /^Provider(: |$)/ })).toBeNull();
});
