import { fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import { installFakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";

// The window's width is asked once per page, so this file's page is a phone's from the start.
beforeEach(() => {
  vi.stubGlobal("matchMedia", (media: string) => ({ matches: true, media, addEventListener() {}, removeEventListener() {} }));
  installFakeStore();
});

it("offers no preview on a phone, and asks for none", async () => {
  const cloud = new FakeCloud();
  const view = await renderViews("/search?object=papers", cloud);
  fireEvent.change(await screen.findByRole("combobox", { name: "Add filter" }), { target: { value: "Title" } });
  fireEvent.change(within(screen.getByRole("group", { name: "Filter 1" })).getByLabelText("Value"), { target: { value: "graphene" } });
  expect(screen.getByText("Preview is not available on mobile.")).toBeTruthy();
  expect(cloud.calls.some((c) => c.name === "filters:getPaperPreview")).toBe(false);
  view.stop();
});
