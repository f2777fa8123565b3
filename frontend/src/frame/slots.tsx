import { createContext, useContext, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

/**
 * The frame's sidebar has a place for what the open view adds to it (a database's pages). A view renders
 * its part through `SidebarSection`; outside the frame (a view rendered on its own) the part stays inline.
 */
const SlotContext = createContext<HTMLElement | null | undefined>(undefined);

export function SidebarSlotProvider({ target, children }: { target: HTMLElement | null; children: ReactNode }) {
  return <SlotContext.Provider value={target}>{children}</SlotContext.Provider>;
}

/** The element the sidebar offers, kept in state so views re-render once it exists. */
export function useSlotElement(): [HTMLElement | null, (element: HTMLElement | null) => void] {
  return useState<HTMLElement | null>(null);
}

/**
 * What a view adds to the sidebar. With the sidebar closed (or no frame around the view) it stays beside
 * the view as a column of its own, so a database's pages are always reachable.
 */
export function SidebarSection({ children }: { children: ReactNode }) {
  const target = useContext(SlotContext);
  if (target) return createPortal(children, target);
  return <div className="flex w-56 shrink-0 flex-col overflow-auto border-r border-border bg-sidebar px-2">{children}</div>;
}
