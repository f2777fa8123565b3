import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { Dialog, DialogContent, DialogTitle } from "./dialog";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "./menu";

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

function Openers() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Rename
      </button>
      <Menu>
        <MenuTrigger>Actions</MenuTrigger>
        <MenuContent>
          <MenuItem onSelect={() => setOpen(true)}>Rename from the menu</MenuItem>
        </MenuContent>
      </Menu>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Rename</DialogTitle>
          <input aria-label="Name" />
        </DialogContent>
      </Dialog>
    </>
  );
}

describe("a closed dialog", () => {
  it("gives the keyboard back to the control that opened it, or to the menu's button when a menu item did", async () => {
    const user = userEvent.setup();
    render(<Openers />);
    await user.click(screen.getByRole("button", { name: "Rename" }));
    await screen.findByRole("dialog");
    await user.keyboard("{Escape}");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Rename" }));

    await user.click(screen.getByRole("button", { name: "Actions" }));
    await user.click(await screen.findByRole("menuitem", { name: "Rename from the menu" }));
    await screen.findByRole("dialog");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Actions" }));
  });
});
