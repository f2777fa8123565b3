import { invoke } from "./bridge";
import type { Answer, CallArgs, CommandName } from "./commands";

type WindowCommand = CommandName extends infer N ? (N extends `plugin:window|${infer C}` ? C : never) : never;

// The shell's window plugin, for the main window.
function call<C extends WindowCommand>(command: C, ...rest: CallArgs<`plugin:window|${C}`>): Promise<Answer<`plugin:window|${C}`>> {
  return invoke(`plugin:window|${command}`, ...rest);
}

export interface Monitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

export const mainWindow = {
  isMaximized: () => call("is_maximized"),
  maximize: () => call("maximize"),
  unmaximize: () => call("unmaximize"),
  minimize: () => call("minimize"),
  close: () => call("close"),
  center: () => call("center"),
  startDragging: () => call("start_dragging"),
  isFullscreen: () => call("is_fullscreen"),
  setFullscreen: (value: boolean) => call("set_fullscreen", { value }),
  /** Logical pixels. */
  setSize: (width: number, height: number) => call("set_size", { value: { width, height } }),
  currentMonitor: () => call("current_monitor"),
  setTheme: (value: "light" | "dark" | null) => call("set_theme", { value }),
};
