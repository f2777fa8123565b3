// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DEFAULT_POLICIES, FakeCloud } from "./fake";

describe("fake cloud", () => {
  it("answers the canned records, null for unknown names, and what a test installs", async () => {
    const cloud = new FakeCloud();
    expect(await cloud.query("organization:get")).toMatchObject({ role: "owner" });
    expect(await cloud.query("user:get")).toMatchObject({ role: "owner" });
    expect(await cloud.query("settings:get")).toEqual({});
    expect(await cloud.query("policies:get")).toEqual(DEFAULT_POLICIES);
    expect(await cloud.query("pages:getManyByDatabase", { database: "d" })).toBeNull();
    cloud.on("databases:insert", (args: { name: string }) => `db-${args.name}`);
    cloud.on("notes:fail", () => {
      throw new Error("refused");
    });
    expect(await cloud.mutation("databases:insert", { name: "x" })).toBe("db-x");
    await expect(cloud.action("notes:fail")).rejects.toThrow("refused");
    expect(cloud.calls.map((c) => `${c.kind} ${c.name}`)).toEqual([
      "query organization:get",
      "query user:get",
      "query settings:get",
      "query policies:get",
      "query pages:getManyByDatabase",
      "mutation databases:insert",
      "action notes:fail",
    ]);
  });

  it("tells watchers of changed values until they stop watching", async () => {
    const cloud = new FakeCloud();
    let count = 1;
    cloud.on("counter:get", () => count);
    const seen: unknown[] = [];
    const stop = cloud.watch("counter:get", {}, (v) => seen.push(v));
    await Promise.resolve();
    count = 2;
    cloud.changed("counter:get");
    await Promise.resolve();
    stop();
    count = 3;
    cloud.changed("counter:get");
    await Promise.resolve();
    expect(seen).toEqual([1, 2]);
  });

  it("reports connection changes and keeps the token fetcher it is given", () => {
    const cloud = new FakeCloud();
    const states: boolean[] = [];
    cloud.subscribeToConnectionState((s) => states.push(s.isWebSocketConnected));
    cloud.setConnected(false);
    cloud.setConnected(true);
    expect(states).toEqual([false, true]);
    const fetcher = async () => "t";
    cloud.setAuth(fetcher);
    expect(cloud.fetchToken).toBe(fetcher);
    cloud.clearAuth();
    expect(cloud.fetchToken).toBeNull();
  });
});
