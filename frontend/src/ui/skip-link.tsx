import type { ReactNode } from "react";

/**
 * The first stop of the keyboard: hidden until focused, it moves the keyboard past the navigation to the element
 * `target` selects (focusable with tabIndex -1). Its own handler, not a fragment address, so the route stays as it is.
 */
export function SkipLink({ target, children }: { target: string; children: ReactNode }) {
  return (
    <a
      href="#main"
      onClick={(event) => {
        const main = document.querySelector<HTMLElement>(target);
        if (!main) return;
        event.preventDefault();
        const first = main.querySelector<HTMLElement>("main, [role=main]") ?? main;
        if (first !== main && !first.hasAttribute("tabindex")) first.tabIndex = -1;
        first.focus();
      }}
      className="sr-only z-[100] rounded-md bg-primary px-3 py-2 text-sm font-medium text-primary-foreground shadow-lg focus:not-sr-only focus:fixed focus:top-2 focus:left-2"
    >
      {children}
    </a>
  );
}
