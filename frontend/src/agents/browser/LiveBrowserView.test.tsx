import { act, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { LiveBrowserView } from "./LiveBrowserView";
import { publishLive, removeLive, useLiveBrowsers } from "./liveView";

afterEach(() => useLiveBrowsers.setState({ sessions: {} }));

it("shows the latest frame of the agent's own browsers and drops a closed one", () => {
  render(<LiveBrowserView agent="a1" />);
  act(() => {
    publishLive("l0c1", { agent: "a1", url: "https://example.com/", frame: "AAA" });
    publishLive("l0c2", { agent: "a2", url: "https://other.example/", frame: "BBB" });
  });
  expect(screen.getByRole("img", { name: "Live view of https://example.com/" }).getAttribute("src")).toBe("data:image/jpeg;base64,AAA");
  expect(screen.queryByText("https://other.example/")).toBeNull();
  act(() => publishLive("l0c1", { frame: "CCC", url: "https://example.com/next" }));
  expect(screen.getByRole("img").getAttribute("src")).toBe("data:image/jpeg;base64,CCC");
  act(() => removeLive("l0c1"));
  expect(screen.queryByRole("img")).toBeNull();
});
