import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ChartEditor } from "./ChartEditor";
import type { ChartConfig, SankeyChart } from "./config";
import { CHART_TEMPLATES } from "./templates";

const template = (label: string) => CHART_TEMPLATES.find((t) => t.label === label)!.config;

/** Every choice the editor offers, as "label: option | option". */
function offered(config: ChartConfig): string[] {
  const { unmount } = render(<ChartEditor config={config} onChange={() => {}} />);
  const group = screen.getByRole("group", { name: "Chart options" });
  const out = [
    ...within(group).queryAllByRole("combobox").map((s) => `${s.getAttribute("aria-label")}: ${[...(s as HTMLSelectElement).options].map((o) => o.text).join(" | ")}`),
    ...within(group).queryAllByRole("button").map((b) => b.textContent ?? ""),
    ...within(group).queryAllByRole("checkbox").map((c) => c.closest("label")?.textContent ?? ""),
  ];
  unmount();
  return out;
}

describe("the editor's choices per chart type", () => {
  it.each([
    ["Filings by status", [
      "Period: By year | By quarter | By month",
      "Values: Value per period | Running total",
    ]],
    ["Top applicants", [
      "Limit: Top 5 | Top 10 | Top 20 | Show all",
      "Sort: Highest first | Lowest first | Alphabetical",
      "Bars: Vertical bars | Horizontal bars",
    ]],
    ["Inventor collaboration", [
      "Relation: Shared inventors | Shared applicants | Shared CPC subclasses | Citations",
      "Links: All links | 2+ shared | 3+ shared | 5+ shared | 10+ shared",
      "Group by: None | Communities | CPC section | CPC class | Status | Country",
      "Show unlinked nodes",
    ]],
  ])("%s", (label, want) => {
    expect(offered(template(label))).toEqual(want);
  });

  it("offers the score thresholds of a mappings graph and stacking once a bar chart is split", () => {
    expect(offered({ type: "graph", relation: { kind: "mappings", target: "product" } })).toContain("Score: Any score | Scored only | 61% or more | 81% or more | 100% only");
    expect(offered({ ...(template("Filings over time") as object), subdivideBy: { kind: "scalar", attribute: "status" } } as ChartConfig)).toContain("Series: Stacked | Side by side");
  });

  it("adds and removes sankey stages, each column with its own source, limit and sort", () => {
    const onChange = vi.fn();
    const flow = template("Applicant flow") as SankeyChart;
    const { rerender } = render(<ChartEditor config={flow} onChange={onChange} />);
    expect(screen.queryByRole("button", { name: "Remove stage" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add stage" }));
    const staged = onChange.mock.calls[0][0] as SankeyChart;
    expect(staged.stages).toEqual([{ kind: "scalar", attribute: "status" }]);
    rerender(<ChartEditor config={staged} onChange={onChange} />);
    fireEvent.change(screen.getByLabelText("Column 3 limit"), { target: { value: "0" } });
    expect((onChange.mock.calls[1][0] as SankeyChart).columnLimits).toEqual([10, 10, 5]);
    fireEvent.click(screen.getByRole("button", { name: "Remove stage" }));
    expect((onChange.mock.calls[2][0] as SankeyChart).stages).toEqual([]);
  });
});
