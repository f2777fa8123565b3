import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { strFromU8, unzipSync } from "fflate";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePageContextStore } from "../agents/pageContext";
import { FakeCloud } from "../cloud/fake";
import { installFakeStore, type FakeStore } from "../test/fakeStore";
import { renderViews, VIEW_CONFIG } from "../test/viewHarness";
import { documentSchema } from "../documents/schema";
import { useCitationTargetStore } from "./common";
import { headingsOf } from "./ProductDescription";
import { measureNothing } from "../test/editorLayout";
import { freshRecordPage } from "../test/recordPage";

type Row = Record<string, unknown>;
const DB = "k".repeat(32);
const OTHER = "o".repeat(32);
const ID = "prod1";
const p = (text: string, id?: string) => ({ type: "paragraph", ...(id ? { attrs: { id } } : {}), content: [{ type: "text", text }] });
const doc = (...content: Row[]) => ({ type: "doc", content });

let store: FakeStore;
let cloud: FakeCloud;
let product: Row | null;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  store = installFakeStore();
  cloud = new FakeCloud();
  product = { _id: ID, database: DB, name: "Widget", websites: ["https://widget.test"] };
  cloud
    .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
    .on("pages:getManyByDatabase", [{ _id: "t1", name: "Products", type: "table", object: "product", order: 1 }])
    .on("products:get", ({ product: asked }: Row) => (asked === ID ? product : null))
    .on("products:getManyByDatabase", () => (product ? [product] : []));
  cloud.documents.put(ID, 2, doc(p("A spring clip.", "n1"), p("Made of steel.", "n2")));
  writeText = freshRecordPage();
});
afterEach(() => vi.restoreAllMocks());

measureNothing();

const open = async (extra = "") => {
  const view = await renderViews(`/team-${DB}?p=product:${ID}${extra}`, cloud);
  await screen.findByRole("textbox", { name: "Product name" });
  await screen.findByText("A spring clip.");
  return view;
};
const editorHtml = () => document.querySelector(".ProseMirror")!.innerHTML;

describe("the product page", () => {
  it.each([
    ["of another database", () => ({ _id: ID, database: OTHER, name: "Widget" })],
    ["that does not exist", () => null],
    ["in the trash", () => ({ _id: ID, database: DB, name: "Widget", deletedAt: 5 })],
  ])("says a product %s is not found", async (_case, answer) => {
    product = answer();
    await renderViews(`/team-${DB}?p=product:${ID}`, cloud);
    expect(await screen.findByText("Product not found.")).toBeTruthy();
    expect(usePageContextStore.getState().context).toBeNull();
  });

  it("shows the description, the attributes and the media, with the product in its context", async () => {
    product = { ...product, images: [{ key: "img1", name: "front.png", url: "https://files.test/front.png" }], files: ["f1"], videos: ["https://video.test/v"] };
    cloud
      .on("attributes:getManyByDatabaseAndObject", [
        { _id: "a1", name: "Material", type: "text" },
        { _id: "a2", name: "Review", type: "note" },
      ])
      .on("values:getManyByRecord", [
        { attribute: "a1", value: "Steel" },
        { attribute: "a2", value: "n" },
      ])
      .on("files:getNames", [{ key: "f1", name: "manual.pdf" }])
      .on("replays:getManyByProduct", [{ _id: "r1", title: "Checkout flow" }]);
    await open();
    const facts = within(screen.getByRole("region", { name: "Attributes" })).getByLabelText("Attributes");
    expect(Array.from(facts.querySelectorAll("dt")).map((d) => `${d.textContent}: ${d.nextElementSibling?.textContent}`)).toEqual(["Websites: https://widget.test", "Material: Steel"]);
    expect(screen.getByRole("img", { name: "front.png" }).getAttribute("src")).toBe("https://files.test/front.png");
    expect(await within(screen.getByRole("list", { name: "Files" })).findByText("manual.pdf")).toBeTruthy();
    expect(within(screen.getByRole("list", { name: "Videos" })).getByRole("link").getAttribute("href")).toBe("https://video.test/v");
    expect(await within(await screen.findByRole("list", { name: "Replays" })).findByText("Checkout flow")).toBeTruthy();
    await waitFor(() => expect(usePageContextStore.getState().context).toEqual({ kind: "product", database: DB, product: ID, title: "Widget" }));
  });

  it("renames the product, shows an empty name as untitled and says when renaming fails", async () => {
    cloud.on("products:rename", (args: Row) => {
      product = { ...product, name: args.name };
      cloud.changed("products:get");
      return null;
    });
    const { notifier } = await open();
    const name = screen.getByRole("textbox", { name: "Product name" }) as HTMLInputElement;
    expect(name.value).toBe("Widget");
    fireEvent.change(name, { target: { value: "  " } });
    fireEvent.blur(name);
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === "products:rename").map((c) => c.args)).toEqual([{ database: DB, product: ID, name: "", step: expect.any(String) }]));
    const renamed = (await screen.findByPlaceholderText("Untitled product")) as HTMLInputElement;
    await waitFor(() => expect(renamed.value).toBe(""));
    await waitFor(() => expect(usePageContextStore.getState().context).toMatchObject({ title: "Untitled product" }));

    cloud.on("products:rename", () => Promise.reject(new Error("offline")));
    fireEvent.change(screen.getByRole("textbox", { name: "Product name" }), { target: { value: "Clip" } });
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Product name" }), { key: "Enter" });
    fireEvent.blur(screen.getByRole("textbox", { name: "Product name" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Failed to rename product"]));
  });

  it.each([
    [7, "2 more mapped patents not shown."],
    [6, "1 more mapped patent not shown."],
    [5, null],
  ])("lists %i mapped patents best first, folding those past five", async (count, fold) => {
    const groups = Array.from({ length: count }, (_, i) => ({ patent: `EP100000${i}`, target: ID, claims: [{ _id: `v${i}`, claim: 1, value: { kind: "product", claim: 1, score: i / 10 } }] }));
    cloud.on("mappings:getManyByTarget", ({ target }: Row) => (target === ID ? groups : []));
    await open();
    const list = await screen.findByRole("list", { name: "Mapped patents" });
    const rows = within(list).getAllByRole("listitem").map((li) => li.textContent);
    expect(rows).toHaveLength(5);
    expect(rows[0]).toBe(`EP100000${count - 1} ${Math.round(((count - 1) / 10) * 100)}% (Low (0-60%))`);
    expect(within(list).getAllByRole("link")[0].getAttribute("href")).toBe(`/${DB}?p=mapping:EP100000${count - 1}:${ID}`);
    const region = screen.getByRole("region", { name: "Mapped patents" });
    if (fold) expect(within(region).getByText(fold)).toBeTruthy();
    else expect(region.querySelector("p")).toBeNull();
  });

  it("copies its link and downloads the description as Word, saying when either fails", async () => {
    const { notifier } = await open();
    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith(`${VIEW_CONFIG.webAppOrigin}/product/${ID}`));
    writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Error copying link"]));

    store.bridge.answers.save_file = () => null;
    fireEvent.keyDown(screen.getByRole("button", { name: "Download as..." }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Word" }));
    await waitFor(() => expect(store.bridge.namesCalled("save_file")).toHaveLength(1));
    const saved = store.bridge.namesCalled("save_file")[0] as { fileName: string; data: number[] };
    expect(saved.fileName).toBe("Widget.docx");
    const body = strFromU8(unzipSync(new Uint8Array(saved.data))["word/document.xml"]);
    expect(body.indexOf("Widget")).toBeLessThan(body.indexOf("A spring clip."));
    expect(body).toContain("Made of steel.");
    store.bridge.answers.save_file = () => {
      throw new Error("disk full");
    };
    fireEvent.keyDown(screen.getByRole("button", { name: "Download as..." }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Word" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Error copying link", "Error downloading Word"]));
  });

  it("shows the product's usage costs with their total", async () => {
    cloud.on("usages:getManyByProduct", ({ product: asked }: Row) =>
      asked === ID
        ? [
            { _id: "u1", label: "Web search", cost: 0.25 },
            { _id: "u2", label: "Scrape", cost: 1.5 },
          ]
        : [],
    );
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Usage costs" }));
    const panel = await screen.findByRole("region", { name: "Usage costs" });
    await waitFor(() => expect(Array.from(panel.querySelectorAll("tr")).map((r) => r.textContent)).toEqual(["Web search$0.25", "Scrape$1.50", "Total$1.75"]));
  });

  it("restores a kept version into the description, and says when it cannot", async () => {
    cloud
      .on("products:getVersions", [
        { version: 1, createdAt: Date.UTC(2026, 0, 2), automatic: true },
        { version: 2, createdAt: Date.UTC(2026, 0, 3), name: "Launch copy" },
      ])
      .on("products:getSnapshot", ({ version }: Row) => (version === 1 ? { version: 1, content: JSON.stringify(doc(p("The first words."))) } : cloud.documents.snapshot(ID)));
    const { notifier } = await open();
    fireEvent.click(screen.getByRole("button", { name: "Version history" }));
    const history = await screen.findByRole("region", { name: "Version history" });
    const rows = await within(history).findAllByRole("listitem");
    expect(rows.map((r) => [r.querySelector("span")?.textContent, r.textContent?.includes("Automatic")])).toEqual([
      ["Launch copy", false],
      ["Version 1", true],
    ]);
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(editorHtml()).toContain("The first words."));
    expect(editorHtml()).not.toContain("A spring clip.");
    await waitFor(() => expect(cloud.documents.submissions.length).toBeGreaterThan(0));

    cloud.on("products:getSnapshot", () => Promise.reject(new Error("gone")));
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Failed to restore version"]));
    expect(editorHtml()).toContain("The first words.");
  });

  it("offers to start a description the product has not got, with no versions yet", async () => {
    product = { _id: "prod2", database: DB, name: "Fresh" };
    cloud.on("products:get", () => product);
    await renderViews(`/team-${DB}?p=product:prod2`, cloud);
    fireEvent.click(await screen.findByRole("button", { name: "Version history" }));
    expect(await within(screen.getByRole("region", { name: "Version history" })).findByText("No versions yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add a description..." }));
    await waitFor(() => expect(cloud.documents.snapshotsSubmitted.map((s) => [s.id, s.version])).toEqual([["prod2", 1]]));
    await waitFor(() => expect(document.querySelector(".ProseMirror [data-placeholder='Add a description...']")).toBeTruthy());
  });

  it("keeps the description read-only, with nothing to restore, while the cloud is not connected", async () => {
    cloud.setConnected(false);
    cloud.on("products:getVersions", [{ version: 1, automatic: true }]);
    await open();
    expect(document.querySelector(".ProseMirror")!.getAttribute("contenteditable")).toBe("false");
    expect(screen.queryByRole("button", { name: "Insert" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Version history" }));
    await within(screen.getByRole("region", { name: "Version history" })).findByText("Automatic");
    expect(screen.queryByRole("button", { name: "Restore" })).toBeNull();
  });

  it("deletes as one undoable step and returns to the products table", async () => {
    cloud.on("products:remove", () => {
      product = null;
      return null;
    });
    const { notifier, location } = await open();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(location()).toBe(`/${DB}?p=products`));
    expect(cloud.calls.find((c) => c.name === "products:remove")?.args).toEqual({ database: DB, product: ID, step: expect.any(String) });
    expect(notifier.notices[0]).toMatchObject({ title: 'Deleted "Widget"', action: { label: "Undo" } });
  });

  it("leaves for the products table when the product is deleted elsewhere", async () => {
    const { location } = await open();
    product = null;
    act(() => cloud.changed("products:get"));
    await waitFor(() => expect(location()).toBe(`/${DB}?p=products`));
  });

  it("inserts tables, a table of contents and the charts of every kind from the insert menu", async () => {
    await open();
    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    const menu = screen.getByRole("menu", { name: "Insert" });
    expect(within(menu).getAllByRole("group").map((g) => g.getAttribute("aria-label"))).toEqual(["Structure", "Tables", "Charts", "Media", "Citations", "Uploads"]);
    expect(within(within(menu).getByRole("group", { name: "Media" })).getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["Drawing", "Chemical structure"]);
    expect(within(within(menu).getByRole("group", { name: "Tables" })).getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["Table", "Patent table", "Product table"]);
    const charts = within(within(menu).getByRole("group", { name: "Charts" })).getAllByRole("menuitem").map((i) => i.textContent);
    expect(charts).toEqual(expect.arrayContaining(["Filings over time", "Total patents", "Coverage by product", "Standards over time", "Top assignees"]));
    expect(charts).toHaveLength(30);

    fireEvent.click(within(menu).getByRole("menuitem", { name: "Table" }));
    await waitFor(() => expect(document.querySelectorAll(".ProseMirror table tr")).toHaveLength(3));
    expect(document.querySelectorAll(".ProseMirror table th")).toHaveLength(3);

    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Table of contents" }));
    await waitFor(() => expect(document.querySelector('.ProseMirror [data-type="tableOfContents"]')).toBeTruthy());

    // Structures are drawn by the drawing module's view, which asks for the SMILES at once.
    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Chemical structure" }));
    expect(await screen.findByRole("textbox", { name: "SMILES" })).toBeTruthy();

    fireEvent.keyDown(screen.getByRole("button", { name: "Insert" }), { key: "Enter" });
    fireEvent.click(screen.getByRole("menuitem", { name: "Product table" }));
    const products = await screen.findByRole("table", { name: "Products" });
    expect(within(products).getByText("Widget")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Filter Products" }), { target: { value: "gear" } });
    expect(within(products).queryByText("Widget")).toBeNull();

    await waitFor(() => expect(cloud.calls.some((c) => c.name === "products:submitSteps")).toBe(true));
  });

  it("cites a picked block of the description with its label, and marks a cited one", async () => {
    await open("&cite=node:n2");
    await waitFor(() => expect(document.querySelector('[data-id="n2"]')?.getAttribute("data-highlighted")).toBe("true"));
    fireEvent.click(screen.getByRole("button", { name: "Cite product description" }));
    fireEvent.click(screen.getByText("A spring clip."));
    expect(useCitationTargetStore.getState().target).toEqual({ type: "product-doc", product: ID, node: "n1", label: "A spring clip." });
    await waitFor(() => expect(document.querySelector('[data-id="n1"]')?.getAttribute("data-highlighted")).toBe("true"));
    expect(document.querySelector('[data-id="n2"]')?.getAttribute("data-highlighted")).toBeNull();
    expect(screen.getByRole("button", { name: "Cite product description" }).getAttribute("aria-pressed")).toBe("false");
  });
});

describe("a description's table of contents", () => {
  it("lists the headings with text, in order, read off the document", () => {
    const heading = (level: number, text: string) => ({ type: "heading", attrs: { level }, content: text ? [{ type: "text", text }] : undefined });
    const doc = documentSchema("note").nodeFromJSON({
      type: "doc",
      content: [heading(1, " Overview "), { type: "paragraph", content: [{ type: "text", text: "Body" }] }, heading(2, ""), heading(3, "Clip")],
    });
    expect(headingsOf(doc)).toEqual([
      { level: 1, text: "Overview" },
      { level: 3, text: "Clip" },
    ]);
  });
});
