import { act, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, expect, it } from "vitest";
import { BrowserPage } from "./BrowserPage";
import { publishLive, removeLive, useLiveBrowsers } from "./liveView";

afterEach(() => useLiveBrowsers.setState({ sessions: {} }));

it("shows one browser's live picture until it closes, and then says so", () => {
  publishLive("l0cb1", { agent: "a1", url: "http://127.0.0.1:8080/page", frame: "AAA" });
  publishLive("l0cb2", { agent: "a1", url: "http://127.0.0.1:8080/other", frame: "BBB" });
  const router = createMemoryRouter([{ path: "/browser/:browser", element: <BrowserPage /> }], { initialEntries: ["/browser/l0cb1"] });
  render(<RouterProvider router={router} />);
  expect(screen.getAllByRole("img").map((i) => i.getAttribute("src"))).toEqual(["data:image/jpeg;base64,AAA"]);
  expect(screen.getByRole("button", { name: "Close browser" })).toBeTruthy();
  act(() => publishLive("l0cb1", { frame: "CCC" }));
  expect(screen.getByRole("img").getAttribute("src")).toBe("data:image/jpeg;base64,CCC");
  act(() => removeLive("l0cb1"));
  expect(screen.queryByRole("img")).toBeNull();
  expect(screen.getByRole("status").textContent).toBe("This browser has closed.Back to the conversation");
  expect(screen.getByRole("button", { name: "Back to the conversation" })).toBeTruthy();
});
