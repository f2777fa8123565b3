// Each button that creates something, clicked twice before its first run has ended, creates one thing.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { useSessionStatusStore } from "../session/status";
import { defaultPolicies, usePoliciesStore } from "../settings/policies";
import { installFakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";

const DB = "k".repeat(32);
const NEW_DB = "n".repeat(32);
const NOTE = "v".repeat(32);

let cloud: FakeCloud;
beforeEach(() => {
  installFakeStore();
  cloud = new FakeCloud();
  useSessionStatusStore.setState({ status: "signedIn" });
  usePoliciesStore.setState({ policies: defaultPolicies(), source: "none" });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

/** An answer that waits until `release`, so the second click lands while the first run is in flight. */
function held<T>(value: T) {
  let release = () => {};
  const gate = new Promise<void>((resolve) => (release = resolve));
  return { answer: async () => (await gate, value), release: () => release() };
}

const twice = (element: HTMLElement) => {
  fireEvent.click(element);
  fireEvent.click(element);
};

describe("a creating button clicked twice", () => {
  it.each([
    {
      name: "New database in a folder",
      mutation: "databases:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:getMany", [{ _id: DB, name: "Team" }])
          .on("folders:getMany", [{ _id: "F1", name: "Projects", items: [] }])
          .on("libraries:get", { items: [{ type: "folder", id: "F1" }, { type: "database", id: DB }] })
          .on("databases:insert", answer),
      path: "/library",
      value: NEW_DB,
      click: async () => twice(await screen.findByRole("button", { name: "New database" })),
    },
    {
      name: "a page from the add menu",
      mutation: "pages:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
          .on("pages:getManyByDatabase", [])
          .on("products:getManyByDatabase", [])
          .on("pages:insert", answer),
      path: `/team-${DB}`,
      value: "p1",
      click: async () => {
        fireEvent.click(await screen.findByRole("button", { name: "Add" }));
        twice(await screen.findByRole("menuitem", { name: "Notes" }));
      },
    },
    {
      name: "Start writing a note",
      mutation: "notes:insert",
      set: (answer: () => Promise<unknown>) =>
        cloud
          .on("databases:get", { _id: DB, name: "Team", access: [{ user: "user_fake_1", permission: "full-access" }] })
          .on("values:get", { _id: NOTE, database: DB, record: "EP1234567", attribute: "a1" })
          .on("attributes:getManyByDatabaseAndObject", [{ _id: "a1", name: "Findings", type: "note" }])
          .on("notes:getSnapshot", { version: 0, content: null })
          .on("notes:latestVersion", null)
          .on("notes:insert", answer),
      path: `/note/${NOTE}`,
      value: NOTE,
      click: async () => twice(await screen.findByRole("button", { name: "Start writing" })),
    },
  ])("$name makes one", async ({ mutation, set, path, value, click }) => {
    const insert = held(value);
    set(insert.answer);
    await renderViews(path, cloud);
    await click();
    insert.release();
    await waitFor(() => expect(cloud.calls.filter((c) => c.name === mutation)).toHaveLength(1));
  });
});
