import { screen } from "@testing-library/react";
import { useSearchParams } from "react-router";
import { beforeEach, describe, expect, it } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { searchUrl } from "../navigation/urls";
import { installFakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { emptyQuery, newFilter, type SearchQuery } from "./query";
import { readSearchAddress, SAVED_QUERY_FUNCTION, startingQuery, useStartingQuery } from "./url";

const params = (url: string) => new URLSearchParams(url.slice(url.indexOf("?") + 1));

describe("search address", () => {
  it("names the kind by its plural and reads back what it wrote", () => {
    const url = searchUrl({ db: "db 1", object: "standard", from: "p/1", d: "tok&1" });
    expect(url).toBe("/search?db=db%201&object=standards&from=p%2F1&d=tok%261");
    expect(readSearchAddress(params(url))).toEqual({ object: "standard", db: "db 1", from: "p/1", token: "tok&1" });
    expect(searchUrl()).toBe("/search");
    expect(searchUrl({ object: "paper", db: "" })).toBe("/search?object=papers");
  });

  it("reads the kind and leaves out what is blank or unknown", () => {
    const cases: [string, ReturnType<typeof readSearchAddress>][] = [
      ["object=products", { object: "product", db: null, from: null, token: null }],
      ["object=Patents&db=%20&d=", { object: "patent", db: null, from: null, token: null }],
      ["object=paper", { object: "paper", db: null, from: null, token: null }],
      ["object=widgets&from=p1", { object: null, db: null, from: "p1", token: null }],
      ["", { object: null, db: null, from: null, token: null }],
    ];
    for (const [search, address] of cases) expect(readSearchAddress(new URLSearchParams(search)), search).toEqual(address);
  });
});

describe("starting query", () => {
  const initial: SearchQuery = { ...emptyQuery("patent"), limit: 50, filters: [{ ...newFilter("patent", "Claims"), value: ["battery"] }] };
  const saved = { object: "paper", limit: 20, filters: [{ field: "Title", operator: "contains", value: ["graphene"] }] };

  it("starts from the saved query, else the caller's, else empty, in the address's kind", () => {
    expect(startingQuery(null, saved, initial)).toMatchObject({ object: "paper", limit: 20, filters: [{ field: "Title", value: ["graphene"] }] });
    expect(startingQuery(null, null, initial)).toEqual(initial);
    expect(startingQuery(null, "not a query", initial)).toEqual(initial);
    expect(startingQuery("standard", null)).toEqual(emptyQuery("standard"));
    expect(startingQuery(null, null)).toEqual(emptyQuery("patent"));
    // The address says products: the products' own default limit does not replace the query's.
    expect(startingQuery("product", null, initial)).toMatchObject({ object: "product", limit: 50, filters: [{ field: "Claims" }] });
    expect(startingQuery("paper", saved)).toMatchObject({ object: "paper", limit: 20 });
  });
});

describe("starting query of the screen", () => {
  let cloud: FakeCloud;
  beforeEach(() => {
    installFakeStore();
    cloud = new FakeCloud();
  });

  function Probe() {
    const [search] = useSearchParams();
    const query = useStartingQuery(readSearchAddress(search));
    return <output aria-label="query">{query === undefined ? "waiting" : JSON.stringify(query)}</output>;
  }
  const routes = [{ path: "search", element: <Probe /> }];

  it("asks the cloud for the token's query and falls back when it knows none", async () => {
    cloud.on(SAVED_QUERY_FUNCTION, ({ token }: { token?: string }) => (token === "t1" ? { object: "standard", filters: [{ field: "Designation", value: ["RFC 9114"] }] } : null));
    await renderViews(searchUrl({ d: "t1" }), cloud, { routes });
    const shown = await screen.findByText(/Designation/);
    expect(JSON.parse(shown.textContent!)).toMatchObject({ object: "standard", filters: [{ field: "Designation", operator: "is", value: ["RFC 9114"] }] });
    expect(cloud.calls.filter((c) => c.name === SAVED_QUERY_FUNCTION).map((c) => c.args)).toEqual([{ token: "t1" }]);
  });

  it("opens empty in the address's kind for an unknown token", async () => {
    cloud.on(SAVED_QUERY_FUNCTION, null);
    await renderViews(searchUrl({ d: "gone", object: "paper" }), cloud, { routes });
    expect(JSON.parse((await screen.findByText(/"object"/)).textContent!)).toEqual(emptyQuery("paper"));
  });
});
