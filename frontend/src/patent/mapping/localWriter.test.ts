import { beforeEach, describe, expect, it } from "vitest";
import { LocalData } from "../../local/localData";
import { LocalRouter } from "../../local/router";
import { LocalStoreClient } from "../../local/storeClient";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../../test/fakeStore";

const DB = lid("d1");
let store: FakeStore;
let router: LocalRouter;

beforeEach(async () => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB)];
  const data = new LocalData(new LocalStoreClient(), { random: () => 0.5 });
  router = new LocalRouter(data);
  await data.refresh();
});

const sent = () => store.mutated().map(({ fnName, args, step }) => ({ fnName, args, step }));

describe("the local mapping writer", () => {
  it("makes one claim row per claim against the normalised target, within the caller's step", async () => {
    let n = 0;
    store.mutations.set("mappings:upsert", () => `v${++n}`);
    const answer = await router.runLocalMutation("mappings:insert", {
      database: DB,
      patent: "EP1234567",
      kind: "patent",
      target: "EP3+EP2",
      claims: [{ number: 1, elements: [] }, { number: 2, dependsOn: [1] }, { number: 0 }],
      step: "s1",
    });
    expect(answer).toEqual([{ _id: "v1", claim: 1 }, { _id: "v2", claim: 2 }]);
    expect(sent()).toEqual([
      { fnName: "mappings:upsert", args: { database: DB, record: "EP1234567", attribute: "EP2+EP3", claim: 1, kind: "patent" }, step: "s1" },
      { fnName: "mappings:upsert", args: { database: DB, record: "EP1234567", attribute: "EP2+EP3", claim: 2, kind: "patent", dependsOn: [1] }, step: "s1" },
    ]);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ kind: "patent", target: "EP2+EP2" }, "EP2+EP2 names a target twice or not at all."],
    [{ kind: "product", target: "p1+p2" }, "A mapping against a product has one target; only patent targets combine."],
    [{ kind: "gadget", target: "x" }, "unknown mapping target kind: gadget"],
  ])("refuses %j", async (args, message) => {
    await expect(router.runLocalMutation("mappings:insert", { database: DB, patent: "EP1", claims: [{ number: 1 }], ...args })).rejects.toThrow(message);
    expect(sent()).toEqual([]);
  });

  it("removes a claim row within the caller's step", async () => {
    await router.runLocalMutation("mappings:remove", { database: DB, id: "v1", step: "s2" });
    expect(sent()).toEqual([{ fnName: "mappings:remove", args: { database: DB, id: "v1" }, step: "s2" }]);
    await expect(router.runLocalMutation("mappings:remove", { database: DB })).rejects.toThrow("a mapping removal needs the mapping's id");
  });
});
