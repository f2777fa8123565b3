import { afterEach, describe, expect, it, vi } from "vitest";
import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../../cloud/fake";
import type { SaveStream } from "../../platform/types";
import { renderInSettingsHost } from "../../test/settingsHost";
import { OrganizationExportRow } from "./OrganizationExportRow";

afterEach(() => vi.restoreAllMocks());

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

const openStream = (write: (chunk: Uint8Array) => Promise<void>): SaveStream => ({ ok: true, write, close: async () => {}, abort: async () => {} });

describe("export organization data", () => {
  it("shows the running percentage and then the outcome", async () => {
    const gate = deferred();
    const cloud = new FakeCloud().on("databases:getMany", [{ _id: "c1", name: "Cells" }]).on("databases:get", async () => {
      await gate.promise;
      return null;
    });
    renderInSettingsHost(<OrganizationExportRow />, { cloud, saving: { saveFileStream: async () => openStream(async () => {}), saveFile: async () => null } });
    await userEvent.click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByRole("button", { name: "Exporting... (0%)" })).toBeTruthy();
    gate.resolve();
    expect(await screen.findByText("Export complete. 1 entry could not be read and are listed in the manifest.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Export" })).toBeTruthy();
  });

  it("shows what it reads beside its bar, and a cancel keeps what was read so far", async () => {
    const gate = deferred();
    // Cancelled while the first of two is read, it stops before the second.
    const cloud = new FakeCloud().on("databases:getMany", [{ _id: "c1", name: "Cells" }, { _id: "c2", name: "Anodes" }]).on("databases:get", async () => {
      await gate.promise;
      return null;
    });
    renderInSettingsHost(<OrganizationExportRow />, { cloud, saving: { saveFileStream: async () => openStream(async () => {}), saveFile: async () => null } });
    await userEvent.click(screen.getByRole("button", { name: "Export" }));
    expect(await screen.findByText("Reading Cells")).toBeTruthy();
    expect(screen.getByRole("progressbar", { name: "Exporting organization data" })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Cancel export" }));
    gate.resolve();
    expect(await screen.findByText("Export cancelled. The archive holds what had been read so far.")).toBeTruthy();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("tells of a failed export", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const saving = { saveFileStream: async () => openStream(async () => Promise.reject(new Error("disk full"))), saveFile: async () => null };
    renderInSettingsHost(<OrganizationExportRow />, { saving });
    await userEvent.click(screen.getByRole("button", { name: "Export" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Failed to export organization data");
    expect(errors).toHaveBeenCalledWith("organization export failed", expect.any(Error));
  });

  it("is not offered to members", () => {
    renderInSettingsHost(<OrganizationExportRow />, { role: "member", saving: { saveFileStream: async () => ({ ok: false, reason: "cancelled" }), saveFile: async () => null } });
    expect(screen.queryByText("Export organization data")).toBeNull();
  });
});
