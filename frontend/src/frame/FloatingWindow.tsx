import { createContext, useContext, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { GripHorizontal } from "lucide-react";

export interface Geometry {
  x: number;
  y: number;
  width: number;
  height: number;
}

const MIN_WIDTH = 320;
const MIN_HEIGHT = 240;
const MARGIN = 8;
const KEY_STEP = 24;

/** Keeps a window inside the viewport, at least its minimum size and at most the viewport's. */
export function clampGeometry(g: Geometry, viewport: { width: number; height: number }, top = 0): Geometry {
  const width = Math.max(MIN_WIDTH, Math.min(g.width, viewport.width - 2 * MARGIN));
  const height = Math.max(MIN_HEIGHT, Math.min(g.height, viewport.height - top - 2 * MARGIN));
  const x = Math.max(MARGIN, Math.min(g.x, viewport.width - width - MARGIN));
  const y = Math.max(top + MARGIN, Math.min(g.y, viewport.height - height - MARGIN));
  return { x, y, width, height };
}

// Below the page's own header row (its name, undo and redo), which a new window must not cover.
const PAGE_HEADER = 56;

/** Where the n-th window opens: by the right edge below the page's header, each later one a step down and to the left. */
export function initialGeometry(index: number, viewport: { width: number; height: number }, top: number): Geometry {
  const width = Math.min(440, Math.round(viewport.width * 0.4));
  const height = Math.min(640, viewport.height - top - PAGE_HEADER - 24);
  return clampGeometry({ x: viewport.width - width - 24 - index * 28, y: top + PAGE_HEADER + 8 + index * 28, width, height }, viewport, top);
}

const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });
// The title bar stays reachable above every window.
const TITLE_BAR = 40;

/** What a window's own header needs to move the window: pointer handlers for the bar, keys for its grip. */
export interface WindowGrip {
  onPointerDown(event: PointerEvent<HTMLElement>): void;
  onPointerMove(event: PointerEvent<HTMLElement>): void;
  onPointerUp(): void;
  onPointerCancel(): void;
  onKeyDown(event: KeyboardEvent<HTMLElement>): void;
  /** What the grip says it moves, for its accessible name. */
  label: string;
}

const GripContext = createContext<WindowGrip | null>(null);

/** The grip of the floating window around this view, when its header moves it; null elsewhere. */
export function useWindowGrip(): WindowGrip | null {
  return useContext(GripContext);
}

/**
 * A window that floats over the page: moved by its grip (or the arrow keys on it), resized by its corner,
 * and kept inside the app's window when that shrinks. Its views keep a gutter wider than 12 px at the bottom
 * and the right, where the resize corner sits.
 */
export function FloatingWindow({ index, label, headerGrip = false, children }: { index: number; label: string; headerGrip?: boolean; children: ReactNode }) {
  const [geometry, setGeometry] = useState(() => initialGeometry(index, viewport(), TITLE_BAR));
  const drag = useRef<{ kind: "move" | "resize"; startX: number; startY: number; start: Geometry } | null>(null);

  useEffect(() => {
    const onResize = () => setGeometry((g) => clampGeometry(g, viewport(), TITLE_BAR));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const begin = (kind: "move" | "resize") => (event: PointerEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    // A header that moves the window still lets its own buttons take their clicks.
    if (kind === "move" && event.target instanceof Element && event.target !== event.currentTarget && event.target.closest("button:not([data-window-grip]), a, input, textarea, select, [role=menu]")) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { kind, startX: event.clientX, startY: event.clientY, start: geometry };
  };
  const move = (event: PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = event.clientX - d.startX;
    const dy = event.clientY - d.startY;
    const next = d.kind === "move" ? { ...d.start, x: d.start.x + dx, y: d.start.y + dy } : { ...d.start, width: d.start.width + dx, height: d.start.height + dy };
    setGeometry(clampGeometry(next, viewport(), TITLE_BAR));
  };
  const end = () => {
    drag.current = null;
  };
  const onKey = (event: KeyboardEvent<HTMLElement>) => {
    const step: Record<string, [number, number]> = { ArrowLeft: [-KEY_STEP, 0], ArrowRight: [KEY_STEP, 0], ArrowUp: [0, -KEY_STEP], ArrowDown: [0, KEY_STEP] };
    const by = step[event.key];
    if (!by) return;
    event.preventDefault();
    setGeometry((g) => clampGeometry(event.shiftKey ? { ...g, width: g.width + by[0], height: g.height + by[1] } : { ...g, x: g.x + by[0], y: g.y + by[1] }, viewport(), TITLE_BAR));
  };

  const grip: WindowGrip = { onPointerDown: begin("move"), onPointerMove: move, onPointerUp: end, onPointerCancel: end, onKeyDown: onKey, label: `Move ${label}` };
  return (
    <div
      data-floating-window
      className="fixed z-40 flex flex-col overflow-hidden rounded-xl rounded-br-sm border border-border bg-popover text-popover-foreground shadow-lg"
      style={{ left: geometry.x, top: geometry.y, width: geometry.width, height: geometry.height }}
    >
      {!headerGrip && (
        <div
          role="button"
          tabIndex={0}
          aria-roledescription="drag handle"
          aria-label={grip.label}
          title="Drag to move; arrow keys move, Shift with arrows resizes"
          className="flex h-4 shrink-0 cursor-grab items-center justify-center text-muted-foreground hover:bg-accent active:cursor-grabbing"
          onPointerDown={grip.onPointerDown}
          onPointerMove={grip.onPointerMove}
          onPointerUp={grip.onPointerUp}
          onPointerCancel={grip.onPointerCancel}
          onKeyDown={grip.onKeyDown}
        >
          <GripHorizontal className="size-3.5" aria-hidden />
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-auto">
        <GripContext.Provider value={headerGrip ? grip : null}>{children}</GripContext.Provider>
      </div>
      {/* The corner is the window's gutter: views keep their controls clear of more than the outer 12 px, so the grip covers none. */}
      <div
        aria-hidden
        data-resize-grip
        className="resize-grip absolute right-0 bottom-0 size-3 cursor-nwse-resize"
        onPointerDown={begin("resize")}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
      />
    </div>
  );
}
