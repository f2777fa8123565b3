import { create } from "zustand";
import { invoke } from "./bridge";
import { KV } from "./settings/keys";

export interface NavOverride {
  canBack: boolean;
  canForward: boolean;
  back(): void;
  forward(): void;
}

interface ShellUi {
  sidebarOpen: boolean;
  toggleSidebar(): void;
  setSidebarOpen(open: boolean): void;
  sidebarAvailable: boolean;
  setSidebarAvailable(available: boolean): void;
  nav: NavOverride | null;
  setNav(nav: NavOverride | null): void;
}

function persistSidebar(open: boolean) {
  invoke("store_kv_set", { key: KV.sidebarOpen, value: JSON.stringify(open) }).catch((error) => {
    console.warn("sidebar state persist failed", error);
  });
}

export const useShellUiStore = create<ShellUi>((set, get) => ({
  sidebarOpen: false,
  toggleSidebar() {
    const open = !get().sidebarOpen;
    set({ sidebarOpen: open });
    persistSidebar(open);
  },
  setSidebarOpen(open) {
    set({ sidebarOpen: open });
    persistSidebar(open);
  },
  sidebarAvailable: false,
  setSidebarAvailable: (available) => set({ sidebarAvailable: available }),
  nav: null,
  setNav: (nav) => set({ nav }),
}));

/** Reads the stored side-bar state; only a stored JSON boolean counts. Never throws. */
export async function loadSidebarState(): Promise<void> {
  try {
    const stored = await invoke("store_kv_get", { key: KV.sidebarOpen });
    // Until the user closes it once, the sidebar shows: it is the way around the app.
    if (stored === null) {
      useShellUiStore.setState({ sidebarOpen: true });
      return;
    }
    const value: unknown = JSON.parse(stored);
    if (typeof value === "boolean") useShellUiStore.setState({ sidebarOpen: value });
  } catch (error) {
    console.warn("sidebar state load failed", error);
  }
}

interface Connection {
  online: boolean;
  wsConnected: boolean;
}

export const useConnectionStore = create<Connection>(() => ({
  online: typeof navigator === "undefined" ? true : navigator.onLine,
  wsConnected: false,
}));

let onlineFollowed = false;
/** Follows the browser's online state; installed once per page. */
export function followOnlineState(): void {
  if (onlineFollowed) return;
  onlineFollowed = true;
  const update = () => useConnectionStore.setState({ online: navigator.onLine });
  window.addEventListener("online", update);
  window.addEventListener("offline", update);
  update();
}
