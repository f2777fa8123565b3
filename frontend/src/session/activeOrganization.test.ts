// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAuth } from "../auth/fake";
import { FakeCloud } from "../cloud/fake";
import { memoryStore } from "../test/memoryStore";
import { followActiveOrganization, useActiveOrganizationStore } from "./activeOrganization";

beforeEach(() => useActiveOrganizationStore.setState({ organizationId: null }));

describe("the active organisation", () => {
  it("restores the remembered one, then follows and remembers the backend's current one", async () => {
    const auth = new FakeAuth();
    const kv = memoryStore();
    kv.values.set("session.org", "org_saved");
    const cloud = new FakeCloud().on("organization:get", null);
    const stop = followActiveOrganization({ auth, kv }, cloud);
    await vi.waitFor(() => expect(useActiveOrganizationStore.getState().organizationId).toBe("org_saved"));
    expect(auth.calls).toEqual([{ method: "organization.setActive", input: { organizationId: "org_saved" } }]);

    cloud.on("organization:get", { id: "org_2", name: "Other" });
    cloud.changed("organization:get");
    await vi.waitFor(() => expect(kv.values.get("session.org")).toBe("org_2"));
    expect(useActiveOrganizationStore.getState().organizationId).toBe("org_2");
    stop();
  });

  it("logs a failed write and restores nothing when one is active", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    useActiveOrganizationStore.setState({ organizationId: "org_live" });
    const auth = new FakeAuth();
    const kv = memoryStore({ failWrites: true });
    kv.values.set("session.org", "org_saved");
    followActiveOrganization({ auth, kv }, new FakeCloud());
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("session org write failed", expect.any(Error)));
    expect(useActiveOrganizationStore.getState().organizationId).toBe("org_fake_1");
    expect(auth.calls).toEqual([]);
    warn.mockRestore();
  });
});
