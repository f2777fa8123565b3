import { useEffect, useState, type MouseEvent } from "react";
import { useTheme } from "next-themes";
import { ArrowLeft, ArrowRight, Copy, Minus, PanelLeft, Square, X } from "lucide-react";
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

/** What the title bar needs of the router: to hear of every navigation, not only the browser's own. */
export interface NavigationSource {
  subscribe(listener: () => void): () => void;
}

const windowButton =
  "inline-flex h-8 w-10 items-center justify-center rounded-md text-muted-foreground transition-colors hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-40 [&_svg]:size-4";

/**
 * The window's own title bar: a drag region with the side-bar toggle,
 * back and forward when there is somewhere to go, and the window buttons.
 */
export function TitleBar({ hasRouter, router }: { hasRouter: boolean; router?: NavigationSource }) {
  const sidebarAvailable = useShellUiStore((s) => s.sidebarAvailable);
  const toggleSidebar = useShellUiStore((s) => s.toggleSidebar);
  const override = useShellUiStore((s) => s.nav);
  const maximized = useMaximized();
  useWindowTheme();
  const [, rerender] = useState(0);
  // Back and forward read the history's position, which moves on the router's pushes as well as on popstate.
  useEffect(() => {
    const onChange = () => rerender((n) => n + 1);
    window.addEventListener("popstate", onChange);
    const unsubscribe = router?.subscribe(onChange);
    return () => {
      window.removeEventListener("popstate", onChange);
      unsubscribe?.();
    };
  }, [router]);

  const nav = override ?? (hasRouter ? browserHistoryNav() : null);
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest("button")) return;
    mainWindow.startDragging().catch(() => {});
  };

  return (
    <header
      data-titlebar
      className="flex h-10 shrink-0 items-center justify-between gap-2 border-b border-border bg-sidebar px-2 text-foreground select-none"
      onMouseDown={onMouseDown}
      onDoubleClick={(event) => !(event.target as HTMLElement).closest("button") && void toggleMaximize().catch(() => {})}
    >
      <div className="flex items-center gap-0.5">
        <button className={windowButton} aria-label="Toggle sidebar" title="Toggle sidebar" disabled={!sidebarAvailable} onClick={toggleSidebar}>
          <PanelLeft aria-hidden />
        </button>
        {nav && (
          <>
            <button className={windowButton} aria-label="Back" title="Back" disabled={!nav.canBack} onClick={nav.back}>
              <ArrowLeft aria-hidden />
            </button>
            <button className={windowButton} aria-label="Forward" title="Forward" disabled={!nav.canForward} onClick={nav.forward}>
              <ArrowRight aria-hidden />
            </button>
          </>
        )}
      </div>
      <div className="pointer-events-none min-w-0 flex-1 truncate text-center text-sm font-medium text-muted-foreground">Zentrova</div>
      <div className="flex items-center gap-0.5">
        <button className={windowButton} aria-label="Minimize" title="Minimize" onClick={() => void mainWindow.minimize().catch(() => {})}>
          <Minus aria-hidden />
        </button>
        <button className={windowButton} aria-label={maximized ? "Restore" : "Maximize"} title={maximized ? "Restore" : "Maximize"} onClick={() => void toggleMaximize().catch(() => {})}>
          {maximized ? <Copy aria-hidden className="!size-3.5" /> : <Square aria-hidden className="!size-3.5" />}
        </button>
        <button className={`${windowButton} hover:!bg-destructive hover:!text-destructive-foreground`} aria-label="Close" title="Close" onClick={() => void mainWindow.close().catch(() => {})}>
          <X aria-hidden />
        </button>
      </div>
    </header>
  );
}
