import { useLayoutEffect, useRef } from "react";

/**
 * Key presses anywhere in the window, for as long as the component is mounted. The listener is in place by the
 * time the component's markup is on screen: a passive effect may run a while after the paint, and a key pressed
 * meanwhile would be lost. It always calls the latest `onKey`; null listens to nothing.
 */
export function useWindowKeyDown(onKey: ((event: KeyboardEvent) => void) | null): void {
  const latest = useRef(onKey);
  useLayoutEffect(() => {
    latest.current = onKey;
  });
  const listening = onKey !== null;
  useLayoutEffect(() => {
    if (!listening) return;
    const listener = (event: KeyboardEvent) => latest.current?.(event);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, [listening]);
}
