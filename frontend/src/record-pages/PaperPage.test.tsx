import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePageContextStore } from "../agents/pageContext";
import { FakeCloud } from "../cloud/fake";
import { installFakeStore } from "../test/fakeStore";
import { renderViews, VIEW_CONFIG } from "../test/viewHarness";
import { useCitationTargetStore } from "./common";
import { freshRecordPage } from "../test/recordPage";

const DB = "k".repeat(32);
const ID = "W4382300818";
const PAPER = {
  id: ID,
  title: "Deep nets for clips?",
  authors: [{ display_name: "Ann Smith" }, "Bo Li"],
  venue: "Nature",
  publication_year: 2021,
  abstract: "Clips hold panels. Nets find clips!",
  doi: "10.1/x",
  cited_by_count: 12,
  is_oa: true,
  topics: ["Fasteners", "Vision"],
};

let cloud: FakeCloud;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud();
  writeText = freshRecordPage();
});
afterEach(() => vi.restoreAllMocks());

const openInDatabase = () =>
  cloud.on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] }).on("pages:getManyByDatabase", []);

describe("the paper page", () => {
  it("shows the paper standalone, with its columns, and copies its link and citation", async () => {
    cloud.on("papers:get", (args: { id: string }) => (args.id === ID ? PAPER : null));
    const { notifier } = await renderViews(`/paper/w4382300818`, cloud);
    expect(await screen.findByRole("heading", { level: 1, name: "Deep nets for clips?" })).toBeTruthy();
    expect(screen.getByLabelText("Authors").textContent).toBe("Ann Smith, Bo Li");
    expect(screen.getByLabelText("Published").textContent).toBe("Nature, 2021");
    expect(within(screen.getByRole("region", { name: "Abstract" })).getByText("Clips hold panels.")).toBeTruthy();
    const details = within(screen.getByRole("region", { name: "Details" })).getByLabelText("Details");
    expect(Array.from(details.querySelectorAll("dt")).map((d) => `${d.textContent}: ${d.nextElementSibling?.textContent}`)).toEqual([
      "Cited By: 12",
      "Free To Read: Yes",
      "DOI: 10.1/x",
      "Topics: Fasteners, Vision",
    ]);
    // The page publishes its context from an effect, which may run after the heading shows.
    await waitFor(() => expect(usePageContextStore.getState().context).toEqual({ kind: "paper", database: null, paper: ID, held: false, title: "Deep nets for clips?" }));

    fireEvent.click(screen.getByRole("button", { name: "Copy link" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy citation" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledTimes(2));
    expect(writeText.mock.calls).toEqual([[`${VIEW_CONFIG.webAppOrigin}/paper/${ID}`], ["Ann Smith et al. (2021). Deep nets for clips? Nature. doi:10.1/x"]]);

    writeText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.click(screen.getByRole("button", { name: "Copy citation" }));
    await waitFor(() => expect(notifier.titles()).toEqual(["Error copying citation"]));
  });

  it("cites a picked sentence of the abstract or title and marks it", async () => {
    cloud.on("papers:get", PAPER);
    await renderViews(`/paper/${ID}`, cloud);
    const cite = await screen.findByRole("button", { name: "Cite a sentence of the paper's title or abstract" });
    expect(screen.queryByRole("button", { name: "Nets find clips!" })).toBeNull();
    fireEvent.click(cite);
    fireEvent.click(screen.getByRole("button", { name: "Nets find clips!" }));
    expect(useCitationTargetStore.getState().target).toEqual({ type: "paper-abstract", paper: ID, quote: "Nets find clips!" });
    expect(screen.getByText("Nets find clips!").getAttribute("data-cite")).toBe("picked");
    expect(screen.queryByRole("button", { name: "Clips hold panels." })).toBeNull();
    fireEvent.click(cite);
    fireEvent.click(screen.getByRole("button", { name: "Deep nets for clips?" }));
    expect(useCitationTargetStore.getState().target).toMatchObject({ quote: "Deep nets for clips?" });
  });

  it.each([
    ["a failed load", () => Promise.reject(new Error("down")), "Could not load this paper."],
    ["no paper", null, "Paper not found."],
  ])("says so on %s", async (_case, answer, text) => {
    cloud.on("papers:get", typeof answer === "function" ? answer : () => answer);
    await renderViews(`/paper/${ID}`, cloud);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(usePageContextStore.getState().context).toBeNull();
  });

  it("opens as the paper's record page in a database, with the database in its context", async () => {
    openInDatabase().on("papers:get", PAPER);
    await renderViews(`/team-${DB}?p=paper:${ID}`, cloud);
    expect(await screen.findByRole("heading", { level: 1, name: "Deep nets for clips?" })).toBeTruthy();
    await waitFor(() => expect(usePageContextStore.getState().context).toMatchObject({ kind: "paper", database: DB, paper: ID }));
    // The workspace may mount the page again as the database loads; each load asks by id.
    expect(new Set(cloud.calls.filter((c) => c.name === "papers:get").map((c) => JSON.stringify(c.args)))).toEqual(new Set([JSON.stringify({ id: ID })]));
  });
});
