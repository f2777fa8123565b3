import { useEffect, useState, type MouseEvent } from "react";
import { useTheme } from "next-themes";
import { useShellUiStore } from "../stores";
import { mainWindow } from "../windowCommands";
import { restoreSize } from "./restoreSize";

export interface TitleBarNavigation {
  canBack: boolean;
  canForward: boolean;
  back(): void;
  forward(): void;
}

/** Unmaximizes a maximized window to a comfortable centred size, or maximizes it. */
export async function toggleMaximize(): Promise<void> {
  if (!(await mainWindow.isMaximized())) {
    await mainWindow.maximize();
    return;
  }
  await mainWindow.unmaximize();
  const monitor = await mainWindow.currentMonitor().catch(() => null);
  const { width, height } = restoreSize(monitor);
  await mainWindow.setSize(width, height);
  await mainWindow.center();
}

function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const refresh = () => {
      mainWindow
        .isMaximized()
        .then((value) => live && setMaximized(value))
        .catch(() => {});
    };
    refresh();
    window.addEventListener("resize", refresh);
    return () => {
      live = false;
      window.removeEventListener("resize", refresh);
    };
  }, []);
  return maximized;
}

// The window's own theme (its frame and native widgets) follows the page's.
function useWindowTheme() {
  const { theme, resolvedTheme } = useTheme();
  useEffect(() => {
    if (theme === undefined) return;
    const value = theme === "system" ? null : resolvedTheme === "light" ? "light" : "dark";
    mainWindow.setTheme(value).catch(() => {});
  }, [theme, resolvedTheme]);
}

function browserHistoryNav(): TitleBarNavigation {
  const idx = (window.history.state as { idx?: number } | null)?.idx ?? 0;
  return {
    canBack: idx > 0,
    canForward: idx < window.history.length - 1,
    back: () => window.history.back(),
    forward: () => window.history.forward(),
  };
}

const barStyle = {
  height: 40,
  display: "flex",
  alignItems: "center",
  justifyContent: "space-between",
  userSelect: "none" as const,
  padding: "0 8px",
  color: "inherit",
};

const buttonStyle = {
  background: "transparent",
  border: "none",
  color: "inherit",
  padding: "4px 8px",
  cursor: "default",
};

/**
 * The window's own title bar: a drag region with the side-bar toggle,
 * back and forward when there is somewhere to go, and the window buttons.
 */
export function TitleBar({ hasRouter }: { hasRouter: boolean }) {
  const sidebarAvailable = useShellUiStore((s) => s.sidebarAvailable);
  const toggleSidebar = useShellUiStore((s) => s.toggleSidebar);
  const override = useShellUiStore((s) => s.nav);
  const maximized = useMaximized();
  useWindowTheme();
  const [, rerender] = useState(0);
  useEffect(() => {
    const onPop = () => rerender((n) => n + 1);
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, []);

  const nav = override ?? (hasRouter ? browserHistoryNav() : null);
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    mainWindow.startDragging().catch(() => {});
  };

  return (
    <header data-titlebar style={barStyle} onMouseDown={onMouseDown}>
      <div style={{ display: "flex", gap: 4 }}>
        <button style={buttonStyle} aria-label="Toggle sidebar" disabled={!sidebarAvailable} onClick={toggleSidebar}>
          ☰
        </button>
        {nav && (
          <>
            <button style={buttonStyle} aria-label="Back" disabled={!nav.canBack} onClick={nav.back}>
              ‹
            </button>
            <button style={buttonStyle} aria-label="Forward" disabled={!nav.canForward} onClick={nav.forward}>
              ›
            </button>
          </>
        )}
      </div>
      <div style={{ display: "flex", gap: 4 }}>
        <button style={buttonStyle} aria-label="Minimize" onClick={() => void mainWindow.minimize().catch(() => {})}>
          –
        </button>
        <button
          style={buttonStyle}
          aria-label={maximized ? "Restore" : "Maximize"}
          onClick={() => void toggleMaximize().catch(() => {})}
        >
          {maximized ? "❐" : "□"}
        </button>
        <button style={buttonStyle} aria-label="Close" onClick={() => void mainWindow.close().catch(() => {})}>
          ×
        </button>
      </div>
    </header>
  );
}
