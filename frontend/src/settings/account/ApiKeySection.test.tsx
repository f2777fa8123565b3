import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../../cloud/fake";
import { renderInSettingsHost } from "../../test/settingsHost";
import { ApiKeySection } from "./ApiKeySection";

const backend = () => new FakeCloud().on("keys:get", "zk_••••1234").on("keys:reveal", "zk_full_1234");

beforeEach(() => vi.spyOn(console, "warn").mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe("the API key", () => {
  it.each([
    ["is being made while there is none", null, "Your API key is being generated..."],
    [
      "could not be loaded when the cloud refuses it",
      () => {
        throw new Error("unavailable");
      },
      "Could not load your API key.",
    ],
  ])("says the key %s", async (_case, answer, text) => {
    renderInSettingsHost(<ApiKeySection />, { cloud: backend().on("keys:get", answer) });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Rotate" })).toBeNull();
  });

  it("copies only once revealed, hidden or shown", async () => {
    const user = userEvent.setup();
    const cloud = backend();
    renderInSettingsHost(<ApiKeySection />, { cloud });
    await user.click(await screen.findByRole("button", { name: "Copy" }));
    expect(screen.getByText("Reveal the key first to copy it")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Show key" }));
    expect(screen.getByLabelText("API key value").textContent).toBe("zk_full_1234");
    await user.click(screen.getByRole("button", { name: "Hide key" }));
    expect(screen.getByLabelText("API key value").textContent).toBe("zk_••••1234");
    await user.click(screen.getByRole("button", { name: "Copy" }));
    expect(await navigator.clipboard.readText()).toBe("zk_full_1234");
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
  });

  it("rotates after the warning and shows the new key", async () => {
    const cloud = backend().on("keys:rotate", "zk_new_5678");
    renderInSettingsHost(<ApiKeySection />, { cloud });
    await userEvent.click(await screen.findByRole("button", { name: "Rotate" }));
    const ask = within(screen.getByRole("alertdialog", { name: "Rotate API key" }));
    expect(ask.getByText("This action cannot be undone. The current API key will be immediately blocked and a new key will be generated.")).toBeTruthy();
    await userEvent.click(ask.getByRole("button", { name: "Rotate key" }));
    const done = within(await screen.findByRole("dialog", { name: "New API key" }));
    expect(done.getByText("Copy your new API key now. You can also reveal it later in settings.")).toBeTruthy();
    expect(done.getByText("zk_new_5678")).toBeTruthy();
  });

  it("logs and reports a failed rotation", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const cloud = backend().on("keys:rotate", () => {
      throw new Error("");
    });
    renderInSettingsHost(<ApiKeySection />, { cloud });
    await userEvent.click(await screen.findByRole("button", { name: "Rotate" }));
    await userEvent.click(screen.getByRole("button", { name: "Rotate key" }));
    expect(await screen.findByText("Failed to rotate API key")).toBeTruthy();
    await waitFor(() => expect(error).toHaveBeenCalledWith("Error rotating API key:", expect.any(Error)));
  });
});
