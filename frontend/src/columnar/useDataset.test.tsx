import { render, screen, waitFor } from "@testing-library/react";
import { zlibSync } from "fflate";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { LocalRouterProvider } from "../local/hooks";
import { LocalData } from "../local/localData";
import { LocalRouter } from "../local/router";
import { LocalStoreClient } from "../local/storeClient";
import { installFakeStore } from "../test/fakeStore";
import { ColumnStore } from "./store";
import type { ColumnAnswer, ColumnRequest } from "./types";
import { useDataset } from "./useDataset";

const z = (text: string): ColumnAnswer => ({ kind: "bytes", bytes: zlibSync(new TextEncoder().encode(text)) });

let data: LocalData;
beforeEach(async () => {
  installFakeStore();
  data = new LocalData(new LocalStoreClient());
  await data.start();
});
afterEach(() => {
  data.stop();
  vi.restoreAllMocks();
});

function Rows({ store }: { store: ColumnStore }) {
  const { key, status } = useDataset("db1", "paper", store);
  return <p data-testid="rows">{`${status}:${store.visibleIndex(key).join(",")}`}</p>;
}

it("initialises the dataset from the export's manifest and removals, and reads a fresh manifest when it goes stale", async () => {
  const files: Record<string, ColumnAnswer> = { "v1/index": z("W1\nW2\nW3\n"), "v1/title": { kind: "expired" }, "v2/index": z("W1\nW4\n"), "v2/title": z('"One"\n"Four"\n') };
  const fetcher = { concurrency: 6, needsUrl: true, getColumnBytes: vi.fn(async (r: ColumnRequest) => files[r.key]) };
  const store = new ColumnStore(fetcher, { load: async () => [], save: () => {} });
  let version = 1;
  const entries = () => [
    { attribute: "index", key: `v${version}/index`, url: "https://x/i" },
    { attribute: "title", key: `v${version}/title`, url: "https://x/t" },
  ];
  const cloud = new FakeCloud()
    .on("exports:getManifest", (args: { database: string; object: string }) =>
      args.database === "db1" && args.object === "paper" ? { exportVersion: version, entries: entries() } : null,
    )
    .on("exports:getRemovals", () => ({ removed: version === 1 ? [["W2"]] : [] }));
  render(
    <LocalRouterProvider router={new LocalRouter(data)} cloud={cloud}>
      <Rows store={store} />
    </LocalRouterProvider>,
  );
  await waitFor(() => expect(store.isInitialized("db1_paper")).toBe(true));
  await store.ensureIndex("db1_paper");
  await waitFor(() => expect(screen.getByTestId("rows").textContent).toBe("ready:W1,W3"));

  version = 2;
  void store.load("db1_paper", "title");
  await waitFor(() => expect(screen.getByTestId("rows").textContent).toBe("ready:W1,W4"));
  expect(store.exportVersion("db1_paper")).toBe(2);
  // The title load under way when the manifest was replaced runs again for the new export.
  await waitFor(() => expect(store.value("db1_paper", "title", "W4")).toBe("Four"));
});
