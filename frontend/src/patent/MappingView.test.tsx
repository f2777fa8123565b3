import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { HALTED_MESSAGE } from "../documents/DocumentEditor";
import { installUploadHook } from "../import/upload";
import { useCitationTargetStore } from "../record-pages/common";
import { installFakeStore, type FakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import "../test/noLayout";

type Row = Record<string, unknown>;
const DB = "k".repeat(32);
const text = (t: string) => [{ type: "text", text: t }];
const PATENT = { claims: [1, 2].map((number) => ({ number, content: [{ type: "claimText", content: text(`Claim ${number} text`) }] })) };
const CHART = {
  type: "doc",
  content: [
    { type: "claimColumn", content: [{ type: "claimElement", attrs: { rowId: "r1" }, content: text("A clip") }] },
    { type: "mappingColumn", content: [{ type: "mappingElement", attrs: { rowId: "r1", status: "yes" }, content: [{ type: "paragraph", content: text("Shown in the manual") }] }] },
  ],
};

let store: FakeStore;
let cloud: FakeCloud;
let chart: unknown;
let corpusFails: boolean;
beforeEach(() => {
  store = installFakeStore();
  cloud = new FakeCloud();
  chart = CHART;
  corpusFails = false;
  cloud
    .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
    .on("pages:getManyByDatabase", [])
    .on("products:getManyByDatabase", [{ _id: "prod1", name: "Widget" }])
    .on("mappings:getMany", [{ _id: "v1", claim: 1, value: { kind: "product", claim: 1, matched: 1, total: 2, score: 0.5 } }])
    .on("mappings:getSnapshot", () => ({ version: 2, content: JSON.stringify(chart) }))
    .on("mappings:latestVersion", 2);
  vi.stubGlobal("fetch", async (url: string) => {
    if (String(url).endsWith(".json")) return corpusFails ? new Response("", { status: 503 }) : new Response(JSON.stringify(PATENT), { status: 200 });
    throw new Error("offline");
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const open = async (claim = "") => {
  const view = await renderViews(`/team-${DB}?p=mapping:EP1234567:prod1${claim}`, cloud);
  await screen.findByRole("heading", { level: 2, name: /^EP1234567 \/ Claim 1 vs Widget/ });
  return view;
};

describe("the mapping view", () => {
  it("heads the chart of a claim with its score and severity, and says when a claim has none", async () => {
    await open();
    screen.getByRole("heading", { name: "EP1234567 / Claim 1 vs Widget" });
    await screen.findByText("Claim 1 score");
    expect(screen.getByTestId("claim-score").textContent).toBe("50% (Low (0-60%))");
    expect(await screen.findByText("Shown in the manual")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "2" }));
    screen.getByRole("heading", { name: "EP1234567 / Claim 2 vs Widget" });
    screen.getByText("No mapping yet.");
  });

  it("shows a chart with content it does not know read-only", async () => {
    chart = { type: "doc", content: [{ type: "spreadsheet" }] };
    await open();
    expect(await screen.findByText(HALTED_MESSAGE)).toBeTruthy();
    expect(document.querySelector(".ProseMirror")).toBeNull();
  });

  it("says when the charted patent's claims cannot be read", async () => {
    corpusFails = true;
    await renderViews(`/team-${DB}?p=mapping:EP1234567:prod1`, cloud);
    expect(await screen.findByText("Could not load EP1234567 from the corpus to read its claims. Try again.")).toBeTruthy();
  });

  it("deletes the claim's chart after confirming, as one step its toast undoes", async () => {
    cloud.on("mappings:remove", null).on("operations:undo", { status: "done" });
    const { notifier } = await open("&claim=1");
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    const confirm = screen.getByRole("alertdialog");
    expect(within(confirm).getByText("The score and analysis for claim 1 move to the trash for 7 days.")).toBeTruthy();
    fireEvent.click(within(confirm).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Deleted the mapping for claim 1"]));
    const removed = cloud.calls.find((c) => c.name === "mappings:remove")!.args as Row;
    expect(removed).toEqual({ database: DB, id: "v1", patent: "EP1234567", target: "prod1", claim: 1, step: expect.any(String) });
    const notice = notifier.notices[0];
    expect(notice.action?.label).toBe("Undo");
    await act(async () => notice.action!.onClick());
    await waitFor(() => expect(cloud.calls.find((c) => c.name === "operations:undo")?.args).toEqual({ database: DB, expected: removed.step }));

    cloud.on("mappings:remove", () => Promise.reject(new Error("gone")));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notifier.titles().at(-1)).toBe("Failed to delete mapping"));
  });

  it.each([
    ["Word", "Error downloading Word"],
    ["PDF", "Error downloading PDF"],
  ])("downloads as %s, saying when that fails", async (kind, failure) => {
    const { notifier } = await open();
    await screen.findByText("Shown in the manual");
    store.bridge.answers.save_file = () => {
      throw new Error("disk full");
    };
    fireEvent.click(screen.getByRole("button", { name: "Download as..." }));
    fireEvent.click(screen.getByRole("menuitem", { name: kind }));
    await waitFor(() => expect(notifier.titles()).toEqual([failure]));
    if (kind !== "Word") return;
    store.bridge.answers.save_file = () => null;
    fireEvent.click(screen.getByRole("button", { name: "Download as..." }));
    fireEvent.click(screen.getByRole("menuitem", { name: kind }));
    await waitFor(() => expect(store.bridge.namesCalled("save_file")).toHaveLength(2));
    expect((store.bridge.namesCalled("save_file")[1] as Row).fileName).toBe("EP1234567_Claim_1_vs_Widget.docx");
    expect(notifier.titles()).toEqual([failure]);
  });

  it("offers the citations of a product target and says which upload failed", async () => {
    installUploadHook(async () => {
      throw new Error("no space");
    });
    const { notifier } = await open();
    await screen.findByText("Shown in the manual");
    fireEvent.click(screen.getByRole("button", { name: "Insert" }));
    const labels = screen.getAllByRole("menuitem").map((i) => i.textContent);
    expect(labels).toEqual(["Cite PDF", "Cite image", "Cite screenshot", "Cite product description", "Cite other mapping", "Upload an image", "Upload a file", "Upload an STL model"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Upload an image" }));
    await act(async () => {});
    fireEvent.change(screen.getByTestId("upload-input"), { target: { files: [new File([new Uint8Array([1])], "a.png", { type: "image/png" })] } });
    await waitFor(() => expect(notifier.titles()).toEqual(["Could not upload a.png"]));
  });

  it("cites the block of the product's description picked on its page", async () => {
    useCitationTargetStore.setState({ target: { type: "product-doc", product: "prod1", node: "n2", label: "Made of steel." } });
    await open();
    await screen.findByText("Shown in the manual");
    fireEvent.click(screen.getByRole("button", { name: "Insert" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Cite product description" }));
    const cited = await waitFor(() => document.querySelector<HTMLElement>('.ProseMirror [data-type="docRef"]')!);
    expect([cited.dataset.product, cited.dataset.nodeid, cited.dataset.label]).toEqual(['"prod1"', '"n2"', '"Made of steel."']);
  });
});
