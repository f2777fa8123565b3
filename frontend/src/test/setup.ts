import { afterEach, vi } from "vitest";
import { HANG_MS } from "./hang";

// Testing Library renders into a DOM; a file under the node environment has none and renders nothing, so it does
// not load the library and the React DOM under it, which is a good part of such a file's start.
const testingLibrary = typeof document === "undefined" ? null : await import("@testing-library/react");

// Waits give up only on a hang: rendering a whole start-up can take seconds on a busy machine, and vi.waitFor's
// own default of one second is less than a loaded machine may take for a step.
testingLibrary?.configure({ asyncUtilTimeout: HANG_MS });
const { waitFor, waitUntil } = vi;
vi.waitFor = ((callback, options) => waitFor(callback, typeof options === "number" ? options : { timeout: HANG_MS, ...options })) as typeof vi.waitFor;
vi.waitUntil = ((callback, options) => waitUntil(callback, typeof options === "number" ? options : { timeout: HANG_MS, ...options })) as typeof vi.waitUntil;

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
if (testingLibrary) afterEach(() => testingLibrary.cleanup());
