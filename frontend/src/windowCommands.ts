import { invoke } from "./bridge";

// The shell's window plugin, for the main window.
function call<T = void>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, args);
}

export interface Monitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export const mainWindow = {
  isMaximized: () => call<boolean>("is_maximized"),
  maximize: () => call("maximize"),
  unmaximize: () => call("unmaximize"),
  minimize: () => call("minimize"),
  close: () => call("close"),
  center: () => call("center"),
  startDragging: () => call("start_dragging"),
  isFullscreen: () => call<boolean>("is_fullscreen"),
  setFullscreen: (value: boolean) => call("set_fullscreen", { value }),
  /** Logical pixels. */
  setSize: (width: number, height: number) => call("set_size", { value: { width, height } }),
  currentMonitor: () => call<Monitor | null>("current_monitor"),
  setTheme: (value: "light" | "dark" | null) => call("set_theme", { value }),
};
