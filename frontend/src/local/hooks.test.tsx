import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../test/fakeStore";
import { actionOnce, LocalRouterProvider, mutationOnce, queryOnce, useCloudQuery, useCloudQueryState } from "./hooks";
import { LocalData } from "./localData";
import { LocalRouter } from "./router";
import { LocalStoreClient } from "./storeClient";

const DB = lid("d1");

let store: FakeStore;
let cloud: FakeCloud;
let data: LocalData;
let router: LocalRouter;

beforeEach(async () => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB, { name: "Alpha" })];
  cloud = new FakeCloud();
  data = new LocalData(new LocalStoreClient());
  router = new LocalRouter(data);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  await data.start();
  return () => {
    data.stop();
    vi.restoreAllMocks();
  };
});

function Names({ name, args }: { name: string; args: Record<string, unknown> }) {
  const rows = useCloudQuery<{ _id: string; name: string }[]>(name, args);
  if (rows === undefined) return <p>loading</p>;
  return <p data-testid="names">{rows.map((r) => r.name).join(",")}</p>;
}

const show = (name: string, args: Record<string, unknown> = {}) =>
  render(
    <LocalRouterProvider router={router} cloud={cloud}>
      <Names name={name} args={args} />
    </LocalRouterProvider>,
  );

describe("useCloudQuery", () => {
  it("answers a local database's query from the local store and never asks the cloud", async () => {
    store.answer(DB, "pages_by_db", [{ _id: lid("p1"), name: "Intro" }]);
    show("pages:getManyByDatabase", { database: DB });
    await waitFor(() => expect(screen.getByTestId("names").textContent).toBe("Intro"));
    store.answer(DB, "pages_by_db", [{ _id: lid("p1"), name: "Intro" }, { _id: lid("p2"), name: "Claims" }]);
    act(() => store.changed({ db: DB }));
    await waitFor(() => expect(screen.getByTestId("names").textContent).toBe("Intro,Claims"));
    render(
      <LocalRouterProvider router={router} cloud={cloud}>
        <Names name="teams:list" args={{ database: DB }} />
        <Names name="pages:getManyByDatabase" args={{ database: lid("nowhere") }} />
      </LocalRouterProvider>,
    );
    await waitFor(() => expect(console.warn).toHaveBeenCalledWith("[local] local query failed for teams:list", expect.anything()));
    expect(cloud.calls).toEqual([]);
  });

  it("lists the cloud's databases followed by the local ones, and follows both", async () => {
    cloud.on("databases:getMany", [{ _id: "c1", name: "Shared" }]);
    show("databases:getMany");
    await waitFor(() => expect(screen.getByTestId("names").textContent).toBe("Shared,Alpha"));
    store.databases = [databaseEntry(DB, { name: "Alpha", deletedAt: 5 })];
    act(() => store.changed({ db: DB, registry: true }));
    await waitFor(() => expect(screen.getByTestId("names").textContent).toBe("Shared"));
    cloud.on("databases:getMany", [{ _id: "c1", name: "Shared" }, { _id: "c2", name: "Team" }]);
    act(() => cloud.changed("databases:getMany"));
    await waitFor(() => expect(screen.getByTestId("names").textContent).toBe("Shared,Team"));
  });
});

describe("useCloudQueryState", () => {
  function Failing({ name, args }: { name: string; args: Record<string, unknown> }) {
    const { value, error, retry } = useCloudQueryState<{ name: string }[]>(name, args);
    if (error !== null)
      return (
        <p>
          <span data-testid="error">{error}</span>
          <button onClick={retry}>Try again</button>
        </p>
      );
    return <p data-testid="names">{value === undefined ? "loading" : value.map((r) => r.name).join(",")}</p>;
  }

  // Each source fails its first read, then answers: the view says why, and its retry asks again.
  const cases: [string, string, Record<string, unknown>, (fail: boolean) => void][] = [
    ["the cloud", "pages:getManyByDatabase", { database: "c1" }, (fail) => cloud.on("pages:getManyByDatabase", () => (fail ? Promise.reject(new Error("offline")) : [{ name: "Intro" }]))],
    ["this computer", "pages:getManyByDatabase", { database: DB }, (fail) => store.answer(DB, "pages_by_db", () => {
      if (fail) throw { kind: "io", message: "offline" };
      return [{ _id: lid("p1"), name: "Intro" }];
    })],
  ];
  it.each(cases)("gives the failure's text from %s and reads again on retry", async (_from, name, args, answer) => {
    answer(true);
    render(
      <LocalRouterProvider router={router} cloud={cloud}>
        <Failing name={name} args={args} />
      </LocalRouterProvider>,
    );
    expect((await screen.findByTestId("error")).textContent).toContain("offline");
    answer(false);
    act(() => screen.getByRole("button", { name: "Try again" }).click());
    await waitFor(() => expect(screen.getByTestId("names").textContent).toBe("Intro"));
  });
});

describe("queryOnce", () => {
  it("answers from the store, the cloud, or both merged, as the route says", async () => {
    store.answer(DB, "database_get", { _id: DB, name: "Alpha" });
    cloud.on("databases:get", { _id: "c1" }).on("databases:getMany", [{ _id: "c1", name: "Shared" }]);
    await expect(queryOnce(router, cloud, "databases:get", { database: DB })).resolves.toEqual({ _id: DB, name: "Alpha" });
    expect(cloud.calls).toEqual([]);
    await expect(queryOnce(router, cloud, "databases:get", { database: "c1" })).resolves.toEqual({ _id: "c1" });
    await expect(queryOnce(router, cloud, "databases:getMany")).resolves.toMatchObject([{ _id: "c1" }, { _id: DB }]);
  });
});

describe("mutationOnce and actionOnce", () => {
  it("send a call to the store or the cloud, and refuse a mixed or unsupported one with its reason", async () => {
    router.attachCloud(cloud);
    store.mutations.set("pages:rename", "ok");
    await expect(mutationOnce(router, cloud, "pages:rename", { database: DB, page: "p", name: "x" })).resolves.toBe("ok");
    await expect(mutationOnce(router, cloud, "pages:rename", { database: "c1" })).resolves.toBeNull();
    await expect(mutationOnce(router, cloud, "folders:move", { folder: "c1", destination: lid("f1") })).rejects.toMatchObject({
      name: "LocalDatabaseUnsupportedError",
      message: "Device-local and shared folders cannot be changed in one call.",
    });
    await expect(actionOnce(router, cloud, "records:insert", { database: DB, object: "patent", records: ["US1"] })).resolves.toMatchObject({ notFound: [] });
    await expect(actionOnce(router, cloud, "agents:run", { database: DB })).rejects.toMatchObject({ name: "LocalDatabaseUnsupportedError" });
    expect(cloud.calls.map((c) => [c.kind, c.name])).toEqual([["mutation", "pages:rename"]]);
  });
});
