import { cleanup, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { useSessionStatusStore } from "../session/status";
import { installFakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";

const ID = "k57abcdefghijklmnopqrstuvwxyz012";
let cloud: FakeCloud;
let fetches: { url: string; init?: RequestInit }[];
let answer: () => Response;

beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud();
  fetches = [];
  answer = () => new Response("{}", { status: 200 });
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => (fetches.push({ url, init }), answer()));
  vi.spyOn(console, "warn").mockImplementation(() => {});
  useSessionStatusStore.setState({ status: "signedIn" });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("redirects", () => {
  it.each<[string, string]>([
    ["/", "/library"],
    ["/patent/ep1234567?db=X&cite=claim:2&agent=a1&x=y", "/X?p=patent:EP1234567&cite=claim%3A2&agent=a1"],
    ["/paper/w4382300818?db=X&agent=a1", "/X?p=paper:W4382300818&agent=a1"],
    ["/standard/ietf/RFC_9114?db=X", "/X?p=standard:ietf%3ARFC%209114"],
    ["/patent/ep1/mapping?db=X&target=W1%2BW2&claim=3&agent=a1", "/X?p=mapping:EP1:W1%2BW2&claim=3&agent=a1"],
  ])("%s replaces itself with %s", async (from, to) => {
    const { location, router } = await renderViews(from, cloud);
    await waitFor(() => expect(location()).toBe(to));
    expect(router.state.historyAction).toBe("REPLACE");
    expect(fetches).toEqual([]);
  });

  it("opens a product in its database, and says so when there is none", async () => {
    cloud.on("products:get", ({ product }: { product: string }) => (product === "p1" ? { _id: "p1", database: "db9" } : null));
    const found = await renderViews("/product/p1?cite=file:k", cloud);
    await waitFor(() => expect(found.location()).toBe("/db9?p=product:p1&cite=file%3Ak"));
    found.stop();
    await renderViews("/product/p2", cloud);
    expect(await screen.findByText("Product not found")).toBeTruthy();
    screen.getByText("The product does not exist or is not available to this account.");
    for (const label of ["Go to library", "Open trash", "Refresh page"]) screen.getByText(label);
  });

  it("offers home instead of the library and trash when signed out", async () => {
    useSessionStatusStore.setState({ status: "signedOut" });
    await renderViews("/product/p2", cloud);
    expect(await screen.findByText("Go to home")).toBeTruthy();
    expect(screen.queryByText("Open trash")).toBeNull();
  });
});

describe("not found", () => {
  it.each([
    "/standard/IETF/RFC",
    "/standard/ietf/a..b?db=X",
    "/standard/ietf/_RFC",
    "/patent/ep1/mapping?db=X",
    "/patent/ep1/mapping?target=W1",
    "/paper/W0123?db=X",
    "/patent/EP1%2F..%2Fx",
    `/${ID.slice(1)}`,
    "/some/where/else",
  ])("%s", async (path) => {
    await renderViews(path, cloud);
    expect(await screen.findByText("Page not found")).toBeTruthy();
    expect(fetches).toEqual([]);
  });

  it("opens databases by any slug before their id", async () => {
    cloud.on("databases:get", (args: { database: string }) => (args.database === ID ? { _id: ID, name: "Café Überblick" } : null));
    for (const path of [`/cafe-uberblick-${ID}`, `/old-name-${ID}`, `/${ID}`]) {
      const view = await renderViews(path, cloud);
      expect(await screen.findByRole("heading", { name: "Café Überblick" })).toBeTruthy();
      view.stop();
      cleanup();
    }
  });
});

describe("the standalone patent", () => {
  it("fetches the document afresh and shows it; d keeps it standalone beside db", async () => {
    answer = () => Response.json({ title: "Widget" });
    await renderViews("/patent/ep1234567?db=X&d", cloud);
    expect(await screen.findByRole("heading", { name: "EP1234567: Widget" })).toBeTruthy();
    expect(fetches).toEqual([{ url: "https://documents.test/patents/EP1234567/EP1234567.json", init: { cache: "no-cache" } }]);
  });

  it("is not found on 404 and offers a retry on other failures", async () => {
    answer = () => new Response("", { status: 404 });
    const missing = await renderViews("/patent/EP1234567", cloud);
    expect(await screen.findByText("Page not found")).toBeTruthy();
    missing.stop();
    cleanup();
    answer = () => new Response("", { status: 503 });
    await renderViews("/patent/EP1234567", cloud);
    expect(await screen.findByText("Failed to load patent")).toBeTruthy();
    screen.getByRole("button", { name: "Try again" });
  });
});
