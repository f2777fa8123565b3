import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { FakeCloud } from "../../cloud/fake";
import { installFakeStore } from "../../test/fakeStore";
import { renderViews } from "../../test/viewHarness";
import { registerMappingView, registerRecordView, type MappingViewProps } from "../../workspace/pageViews";
import { readShown, ShownView, type Shown } from "./RecordViews";

const DB = "d".repeat(32);

// The real chart loads the patent's text; what the card adds is which claim it asks for.
registerMappingView(({ patent, target, claim, readOnly }: MappingViewProps) => <p>{`chart ${patent} ${target} claim ${claim} ${readOnly ? "read-only" : "editable"}`}</p>);
registerRecordView("paper", ({ id, readOnly }) => <p>{`paper ${id} ${readOnly ? "read-only" : "editable"}`}</p>);

async function show(shown: Shown, cloud = new FakeCloud()) {
  installFakeStore();
  return renderViews("/", cloud, { routes: [{ path: "*", element: <ShownView shown={shown} /> }] });
}

const mapping: Shown = { view: "mapping", database: DB, patent: "ep1234567a1", target: "p1", claim: 3 };

describe("views an agent shows", () => {
  it("a mapping loads, then offers its claims with their scores", async () => {
    const cloud = new FakeCloud();
    let answer: ((v: unknown) => void) | null = null;
    cloud.on("mappings:getMany", () => new Promise((r) => (answer = r)));
    await show(mapping, cloud);
    expect(await screen.findByText("Loading mapping…")).toBeTruthy();
    answer!([
      { _id: "m2", claim: 2, value: { score: 0.5 } },
      { _id: "m1", claim: 1, value: { score: 0.834 } },
      { _id: "m3", claim: 3 },
    ]);
    expect(await screen.findByRole("button", { name: "Claim 1 · 83%" })).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Claim 1 · 83%", "Claim 2 · 50%", "Claim 3"]);
    expect(screen.getByText("chart ep1234567a1 p1 claim 3 read-only")).toBeTruthy();
    expect(cloud.calls.find((c) => c.name === "mappings:getMany")!.args).toEqual({ database: DB, patent: "EP1234567A1", target: "p1" });
    fireEvent.click(screen.getByRole("button", { name: "Claim 2 · 50%" }));
    expect(screen.getByText("chart ep1234567a1 p1 claim 2 read-only")).toBeTruthy();
  });

  it.each([
    ["unavailable", null, "Mapping unavailable."],
    ["empty", [], "No mapping yet."],
  ])("a mapping that is %s", async (_, value, text) => {
    await show(mapping, new FakeCloud().on("mappings:getMany", value));
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("a single mapped claim shows without buttons, on the lowest claim when the asked one is not mapped", async () => {
    await show(mapping, new FakeCloud().on("mappings:getMany", [{ _id: "m1", claim: 1 }]));
    await waitFor(() => expect(screen.getByText("chart ep1234567a1 p1 claim 1 read-only")).toBeTruthy());
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("reads show results", () => {
    expect(readShown({ shown: { view: "record", database: DB, object: "standard", id: "iso:9001", clause: "5.2|Scope" } })).toEqual({
      view: "record", database: DB, object: "standard", id: "iso:9001", clause: { clause: "5.2", heading: "Scope" }, title: undefined,
    });
    expect(readShown({ shown: { view: "record", database: DB, object: "patent", patent: "EP1" } })).toMatchObject({ object: "patent", id: "EP1" });
    expect(readShown({ shown: { view: "mapping", database: DB, patent: "EP1" } })).toBeNull();
    expect(readShown({ shown: { view: "note", note: "n1" } })).toBeNull();
    expect(readShown("nonsense")).toBeNull();
  });

  it("a record shows through the record page of its kind", async () => {
    await show({ view: "record", database: DB, object: "paper", id: "W123" });
    expect(await screen.findByText("paper W123 read-only")).toBeTruthy();
  });
});
