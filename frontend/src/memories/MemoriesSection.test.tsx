import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../cloud/fake";
import { defaultPolicies, usePoliciesStore } from "../settings/policies";
import { usePreferencesStore } from "../settings/preferences";
import { renderInSettingsHost } from "../test/settingsHost";
import { importable, inMemoryDeviceMemories, installDeviceMemoryStore, type DeviceMemory } from "./deviceMemories";
import { MemoriesSection } from "./MemoriesSection";

const memory = (n: number, name: string, body = "b"): DeviceMemory => ({ id: `lmem${n}`, org: "org_1", name, body, updated_at: 1 });

function setup({ local = [] as DeviceMemory[], cloudRows = [] as Record<string, unknown>[], read = true, write = true } = {}) {
  const device = inMemoryDeviceMemories(() => "org_1", local);
  installDeviceMemoryStore(device);
  usePreferencesStore.setState({ syncChoices: { memories: { read, write } } });
  const cloud = new FakeCloud()
    .on("memories:getMany", () => cloudRows)
    .on("memories:get", (args: { memory: string }) => ({ body: `body of ${args.memory}` }));
  renderInSettingsHost(<MemoriesSection newItem={false} open={() => {}} />, { cloud });
  return { device, cloud };
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "backend" });
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  warn.mockRestore();
  vi.useRealTimers();
});

describe("the memories section", () => {
  it("explains an empty list", async () => {
    setup();
    expect(await screen.findByText("No memories")).toBeTruthy();
    expect(screen.getByText("When your agents memorize information to improve their responses, they will write it here.")).toBeTruthy();
  });

  it("lists cloud memories, then device ones, and deletes after asking", async () => {
    const { device, cloud } = setup({ local: [memory(1, "")], cloudRows: [{ id: "m1", name: "Alpha" }] });
    const items = await screen.findAllByRole("listitem");
    expect(items.map((i) => i.getAttribute("aria-label"))).toEqual(["Alpha", "Untitled memory"]);
    expect(within(items[1]).getByText("On this device")).toBeTruthy();
    expect(screen.getByText("What your agents remember between conversations.")).toBeTruthy();
    cloud.on("memories:remove", () => {
      throw new Error("");
    });
    await userEvent.click(within(items[0]).getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("alertdialog", { name: "Delete Alpha?" });
    expect(within(dialog).getByText("Your agents stop reading it and forget what it held. This cannot be undone.")).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to delete memory.");
    await userEvent.click(within(screen.getByRole("listitem", { name: "Untitled memory" })).getByRole("button", { name: "Delete" }));
    await userEvent.click(within(screen.getByRole("alertdialog", { name: "Delete Untitled memory?" })).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(device.items).toEqual([]));
  });

  it("moves device memories to the cloud, counting a refused one as skipped", async () => {
    const { device, cloud } = setup({ local: [memory(1, "Alpha"), memory(2, "Beta"), memory(3, " alpha  ONE"), memory(4, "Taken")], cloudRows: [{ id: "m1", name: "taken" }] });
    cloud.on("memories:insert", (args: { name: string }) => (args.name === "Beta" ? null : `m_${args.name}`));
    await userEvent.click(await screen.findByRole("button", { name: "Move to cloud" }));
    expect((await screen.findByRole("status")).textContent).toBe("2 memories moved. 1 skipped, because a memory of that name is already in the cloud.");
    expect(device.items.map((m) => m.name)).toEqual(["Beta", "Taken"]);
  });

  it("copies cloud memories here under the import rules", async () => {
    const { device } = setup({ read: false, local: [memory(1, "Here")], cloudRows: [{ id: "m1", name: "One" }, { id: "m2", name: "here" }, { id: "m3", name: "Three" }] });
    await userEvent.click(await screen.findByRole("button", { name: "Copy to this device" }));
    expect((await screen.findByRole("status")).textContent).toBe("2 memories copied. 1 skipped, because a memory of that name is already here.");
    expect(device.items.map((m) => [m.name, m.body])).toEqual([["Here", "b"], ["One", "body of m1"], ["Three", "body of m3"]]);
  });

  it("saves only changed fields a second after the last change, and refuses long bodies", async () => {
    vi.useFakeTimers();
    const { device } = setup({ local: [memory(1, "Alpha", "old")] });
    const update = vi.spyOn(device, "update");
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    fireEvent.click(screen.getByRole("button", { name: "Alpha" }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "   " } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(999)));
    expect(update).not.toHaveBeenCalled();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(update).toHaveBeenCalledWith("lmem1", { name: "Untitled memory" });
    fireEvent.change(screen.getByRole("textbox", { name: "Memory" }), { target: { value: "x".repeat(32_769) } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Memory" }), { key: "Escape" });
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(screen.getByRole("alert").textContent).toBe("Memory is too long (maximum 32768 characters).");
    expect(update).toHaveBeenCalledTimes(1);
  });
});

describe("importing memories", () => {
  it("skips bad names and bodies, names present, and everything past 100", () => {
    const existing = Array.from({ length: 97 }, (_, i) => ({ name: `m${i}` }));
    const items = [
      { name: "  a   b ", body: "x" },
      { name: "", body: "x" },
      { name: "n".repeat(121), body: "x" },
      { name: "blank", body: "  " },
      { name: "long", body: "x".repeat(32_769) },
      { name: "M1", body: "x" },
      { name: "A B", body: "x" },
      { name: "c", body: "x" },
      { name: "d", body: "x" },
      { name: "e", body: "x" },
    ];
    const { taken, skipped } = importable(existing, items);
    expect(taken.map((t) => t.name)).toEqual(["a b", "c", "d"]);
    expect(skipped).toBe(7);
  });
});
