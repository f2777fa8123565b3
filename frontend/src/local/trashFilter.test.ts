import { beforeEach, describe, expect, it } from "vitest";
import { databaseEntry, installFakeStore, lid, type FakeStore, type LocalAnswer } from "../test/fakeStore";
import { LocalStoreClient } from "./storeClient";

const DB = lid("d1");
type Row = Record<string, unknown>;

let store: FakeStore;
let client: LocalStoreClient;

beforeEach(() => {
  store = installFakeStore();
  store.databases = [databaseEntry(DB)];
  store.answer(DB, "trashed_ids", {
    attributes: ["aGone"],
    products: ["prGone"],
    pages: ["pGone"],
    patents: ["EPgone"],
    papers: ["paperGone"],
    standards: [],
  });
  client = new LocalStoreClient();
});

const value = (id: string, extra: Row) => ({ _id: id, record: "EPok", attribute: "aLive", ...extra });

// Each case: the query, what the store answers, what the filter lets through.
const cases: [string, unknown, unknown][] = [
  ["attributes_by_db", [{ _id: "a1" }, { _id: "a2", deletedAt: 3 }], [{ _id: "a1" }]],
  ["attributes_by_db_object", [{ _id: "a1", deletedAt: null }, { _id: "a2", deletedAt: 3 }], [{ _id: "a1", deletedAt: null }]],
  ["products_by_db", [{ _id: "pr1", deletedAt: 1 }], []],
  ["products_search", [{ _id: "pr1" }, { _id: "pr2", deletedAt: 1 }], [{ _id: "pr1" }]],
  ["product_get", { _id: "pr2", deletedAt: 1 }, null],
  ["product_get", { _id: "pr1" }, { _id: "pr1" }],
  [
    "pages_by_db",
    [
      { _id: "p1", settings: { object: "patent" } },
      { _id: "p2", settings: { object: "product", record: "prGone" } },
      { _id: "p3", settings: { object: "paper", record: "paperGone" } },
      { _id: "p4", settings: { object: "patent", record: "EPok" } },
      { _id: "pGone" },
    ],
    [
      { _id: "p1", settings: { object: "patent" } },
      { _id: "p4", settings: { object: "patent", record: "EPok" } },
    ],
  ],
  ["page_get", { _id: "p2", settings: { record: "EPgone" } }, null],
  ["charts_all", [{ _id: "c1", page: "p1" }, { _id: "c2", page: "pGone" }], [{ _id: "c1", page: "p1" }]],
  ["charts_by_page", [{ _id: "c2", page: "pGone" }], []],
  [
    "values_all",
    [
      value("keep", {}),
      value("attrGone", { attribute: "aGone" }),
      value("recordGone", { record: "EPgone" }),
      value("productGone", { record: "prGone" }),
      value("targetGone", { attribute: "EPok+paperGone" }),
      value("chartKept", { attribute: "EPok+EPother" }),
    ],
    [value("keep", {}), value("chartKept", { attribute: "EPok+EPother" })],
  ],
  ["mappings_by_record", [value("m1", { attribute: "prGone" })], []],
  ["value_get", value("v", { attribute: "aGone" }), null],
  ["mapping_claims", [value("m1", {}), value("m2", { record: "paperGone" })], [value("m1", {})]],
  ["records_list", ["EPok", "EPgone", "paperGone"], ["EPok"]],
  ["media_list", [{ key: "k", deletedAt: 4 }], [{ key: "k", deletedAt: 4 }]],
];

describe("the trash filter", () => {
  it.each(cases)("%s", async (name, answer, kept) => {
    store.answer(DB, name, answer as LocalAnswer);
    await expect(client.query(DB, name)).resolves.toEqual(kept);
  });

  it("answers single rows from their list queries, the first that passes", async () => {
    store.answer(DB, "values_by_record_attrs", (p) =>
      (p.attributes as string[])[0] === "aLive" ? [value("vGone", { record: "EPgone" }), value("v1", {})] : [],
    );
    await expect(client.query(DB, "value_by_record_attr", { record: "EPok", attribute: "aLive" })).resolves.toEqual(value("v1", {}));
    store.answer(DB, "mapping_claims", [
      value("m1", { value: { claim: 1 } }),
      value("m2", { attribute: "aGone", value: { claim: 2 } }),
      value("m3", { value: { claim: 2 } }),
    ]);
    await expect(client.query(DB, "mapping_claim", { record: "EPok", attribute: "aLive", claim: 2 })).resolves.toMatchObject({ _id: "m3" });
    await expect(client.query(DB, "mapping_claim", { record: "EPok", attribute: "aLive", claim: 9 })).resolves.toBeNull();
    expect(store.queries()).not.toContain(`${DB} value_by_record_attr`);
  });

  it("reads the trash once per database until the database changes or the client writes", async () => {
    const reads = () => store.queries().filter((q) => q === `${DB} trashed_ids`).length;
    await client.query(DB, "products_by_db");
    await client.query(DB, "pages_by_db");
    expect(reads()).toBe(1);
    client.onChange(() => {});
    store.changed({ db: lid("other") });
    store.changed({ registry: true });
    await client.query(DB, "products_by_db");
    expect(reads()).toBe(1);
    store.changed({ db: DB });
    await client.query(DB, "products_by_db");
    expect(reads()).toBe(2);
    await client.mutate(DB, "pages:rename", { page: "p1", name: "x" });
    await client.query(DB, "products_by_db");
    expect(reads()).toBe(3);
  });
});
