import { useEffect, type ReactNode } from "react";
import { useOptionalLocalData } from "../local/hooks";
import { useShellUiStore } from "../stores";
import { SkipLink } from "../ui";
import { Sidebar } from "./Sidebar";
import { SidebarSlotProvider, useSlotElement } from "./slots";

/** The window below the title bar: the sidebar (when open) beside the main pane that shows the route. */
export function AppFrame({ children }: { children: ReactNode }) {
  const open = useShellUiStore((s) => s.sidebarOpen);
  const [slot, setSlot] = useSlotElement();
  const signedIn = useOptionalLocalData() !== null;
  // The title bar's toggle works while the frame is shown.
  useEffect(() => {
    useShellUiStore.getState().setSidebarAvailable(true);
    return () => useShellUiStore.getState().setSidebarAvailable(false);
  }, []);
  return (
    <SidebarSlotProvider target={open ? slot : null}>
      <div data-app-frame className="flex min-h-0 flex-1">
        <SkipLink target="[data-main-pane]">Skip to main content</SkipLink>
        {open && <Sidebar slot={setSlot} signedIn={signedIn} />}
        <div data-main-pane tabIndex={-1} className="relative flex min-w-0 flex-1 flex-col overflow-auto bg-background outline-none">
          {children}
        </div>
      </div>
    </SidebarSlotProvider>
  );
}
