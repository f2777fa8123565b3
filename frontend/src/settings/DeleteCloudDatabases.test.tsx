import { afterEach, describe, expect, it, vi } from "vitest";
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { FakeCloud } from "../cloud/fake";
import { renderInSettingsHost } from "../test/settingsHost";
import { DeleteCloudDatabasesDialog, deletionText, type DeleteCloudDatabasesProps } from "./DeleteCloudDatabases";

afterEach(() => vi.restoreAllMocks());

const ids = (n: number) => Array.from({ length: n }, (_, i) => `db${i + 1}`);

function show(cloud: FakeCloud, props: Partial<DeleteCloudDatabasesProps> = {}) {
  const onClose = vi.fn();
  renderInSettingsHost(<DeleteCloudDatabasesDialog databases={ids(2)} total={2} copied={false} enforced={false} onClose={onClose} {...props} />, { cloud });
  return onClose;
}

describe("deleting cloud databases", () => {
  it.each([
    [2, true, true, 0, "This action cannot be undone. The copies on this device stay, but anyone else with access loses these databases entirely."],
    [1, false, true, 0, "This action cannot be undone. These databases are not copied to this device first, so every patent, product, mapping and page in them is lost."],
    [1, true, false, 0, "This database moves to the trash for 7 days. The copy on this device stays, but everyone else with access loses it unless it is restored. Agents running in it stop."],
    [3, true, false, 0, "These databases move to the trash for 7 days. The copies on this device stay, but everyone else with access loses them unless they are restored. Agents running in them stop."],
    [1, false, false, 0, "This database moves to the trash for 7 days and is not copied to this device first. Agents running in it stop."],
    [2, false, false, 2, "These databases move to the trash for 7 days and are not copied to this device first. Agents running in them stop. 2 apps go offline until they are restored."],
    [1, false, false, 1, "This database moves to the trash for 7 days and is not copied to this device first. Agents running in it stop. 1 app goes offline until it is restored."],
    [2, true, true, 1, "This action cannot be undone. The copies on this device stay, but anyone else with access loses these databases entirely. 1 app is deleted with them."],
    [2, true, true, 3, "This action cannot be undone. The copies on this device stay, but anyone else with access loses these databases entirely. 3 apps are deleted with them."],
  ])("words %i databases (copied %s, enforced %s, %i apps)", (n, copied, enforced, apps, text) => {
    expect(deletionText(n, copied, enforced, apps)).toBe(text);
  });

  it("counts the apps of the first hundred databases and names the ones it cannot delete", async () => {
    const cloud = new FakeCloud().on("apps:getManyByDatabases", [{ _id: "app1" }]);
    show(cloud, { databases: ids(120), total: 130 });
    expect(await screen.findByText(/ 1 app goes offline until it is restored\.$/)).toBeTruthy();
    expect(cloud.calls.find((c) => c.name === "apps:getManyByDatabases")?.args).toEqual({ databases: ids(100) });
    expect(screen.getByText("120 of 130 databases will be deleted. Full access is required for the rest.")).toBeTruthy();
  });

  it("removes them in batches of 25 and closes", async () => {
    const cloud = new FakeCloud();
    const onClose = show(cloud, { databases: ids(60), total: 60 });
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(onClose).toHaveBeenCalledWith(true));
    const batches = cloud.calls.filter((c) => c.name === "databases:removeMany").map((c) => (c.args.databases as string[]).length);
    expect(batches).toEqual([25, 25, 10]);
    expect(screen.queryByText(/will be deleted/)).toBeNull();
  });

  it("logs and shows a failure, staying open", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const cloud = new FakeCloud().on("databases:removeMany", () => {
      throw new Error("backend down");
    });
    const onClose = show(cloud);
    await userEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not delete the cloud databases.");
    expect(error).toHaveBeenCalledWith("delete cloud databases failed", expect.any(Error));
    expect(onClose).not.toHaveBeenCalled();
  });
});
