import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { Dialog, DialogContent, DialogTitle } from "./dialog";

function LongDialog() {
  const [open, setOpen] = useState(true);
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent aria-describedby={undefined} closeLabel="Close the list">
        <DialogTitle>Every line</DialogTitle>
        {Array.from({ length: 120 }, (_, i) => (
          <p key={i}>Line {i + 1}</p>
        ))}
      </DialogContent>
    </Dialog>
  );
}

describe("the dialog panel", () => {
  it("scrolls its body under a close button that stays outside it, and closes with that button", async () => {
    render(<LongDialog />);
    const close = screen.getByRole("button", { name: "Close the list" });
    const body = screen.getByText("Line 120").closest("[data-dialog-body]");
    expect(body).not.toBeNull();
    expect(body!.contains(close)).toBe(false);
    await userEvent.click(close);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
