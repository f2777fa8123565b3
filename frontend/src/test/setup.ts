import { afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// Rendering a whole start-up can take seconds on a busy machine.
configure({ asyncUtilTimeout: 5_000 });

// jsdom has no media queries; the theme and motion providers ask for them.
if (typeof window !== "undefined" && !window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener() {},
      removeListener() {},
      addEventListener() {},
      removeEventListener() {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// Without vitest globals, Testing Library cannot unmount between tests itself.
afterEach(() => cleanup());
