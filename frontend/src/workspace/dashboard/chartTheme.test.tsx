import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { chartTheme, readChartTokens, useChartTheme } from "./chartTheme";

const root = document.documentElement;
afterEach(() => {
  root.removeAttribute("style");
  root.className = "";
});

describe("the charts' theme", () => {
  it("takes the page's tokens, and falls back where the style sheet is missing", () => {
    root.style.setProperty("--foreground", "#ededf0");
    root.style.setProperty("--chart-1", " #6b9cff ");
    root.style.setProperty("--chart-high", "#7aa7ff");
    const tokens = readChartTokens();
    expect([tokens.foreground, tokens.series[0], tokens.high]).toEqual(["#ededf0", "#6b9cff", "#7aa7ff"]);
    // Unset tokens keep a readable default rather than an empty colour.
    expect(tokens.series[1]).toMatch(/^#[0-9a-f]{6}$/);
    expect(tokens.border).toMatch(/^#[0-9a-f]{6}$/);

    const theme = chartTheme(tokens) as { color: string[]; textStyle: { color: string }; visualMap: { color: string[] } };
    expect(theme.color[0]).toBe("#6b9cff");
    expect(theme.textStyle.color).toBe("#ededf0");
    // A map shades from the low end to the high one; the chart library lists the high end first.
    expect(theme.visualMap.color[0]).toBe("#7aa7ff");
  });

  it("is read again when the theme changes on the page", async () => {
    function Shown() {
      const theme = useChartTheme() as { color: string[] };
      return <p data-testid="first">{theme.color[0]}</p>;
    }
    root.style.setProperty("--chart-1", "#2563eb");
    render(<Shown />);
    expect(screen.getByTestId("first").textContent).toBe("#2563eb");
    // next-themes swaps the class on the root element; the tokens under it change with it.
    await act(async () => {
      root.style.setProperty("--chart-1", "#6b9cff");
      root.className = "dark";
      await new Promise<void>((done) => queueMicrotask(done));
    });
    expect(screen.getByTestId("first").textContent).toBe("#6b9cff");
  });
});
