import { invoke } from "../bridge";
import { LOCAL_STORAGE } from "../settings/keys";
import { lightness, THRESHOLDS, unwashedMix, type Rgb } from "./lightness";

export const TINT_INTERVAL_MS = 1_500;
const STORAGE_KEY = LOCAL_STORAGE.backdropTint;

type Rect = [number, number, number, number];

function parseColour(text: string): { rgb: Rgb; alpha: number } | null {
  const m = /rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)/.exec(text);
  if (!m) return null;
  let alpha = 1;
  if (m[4] !== undefined) alpha = m[4].endsWith("%") ? parseFloat(m[4]) / 100 : parseFloat(m[4]);
  return { rgb: [Number(m[1]), Number(m[2]), Number(m[3])], alpha };
}

function outermostPageWindow(): Element | null {
  for (const el of document.querySelectorAll("[data-page-window]")) {
    if (!el.parentElement?.closest("[data-page-window]")) return el;
  }
  return null;
}

function onBackdropOnly(backdrop: Element, x: number, y: number): boolean {
  const hit = document.elementFromPoint(x, y);
  if (!hit || !backdrop.contains(hit)) return false;
  return !hit.closest("[data-page-window], [data-window-frame]");
}

function keptRects(backdrop: Element, page: DOMRect): Rect[] {
  const candidates: Rect[] = [
    [page.x - 6, page.y + 16, 4, page.height - 32],
    [page.right + 1, page.y + 16, 2, page.height - 32],
    [page.x + 16, page.bottom + 1, page.width - 32, 2],
  ];
  return candidates.filter(([x, y, w, h]) => {
    const points: [number, number][] = [
      [x, y],
      [x + w / 2, y + h / 2],
      [x + w, y + h],
    ];
    return points.every(([px, py]) => onBackdropOnly(backdrop, px, py));
  });
}

/**
 * Watches what shows through the translucent backdrop and switches it to a
 * solid tint when the desktop behind it is too bright (or, in light theme,
 * too dark) to read on; two agreeing samples in a row toggle it.
 */
export class BackdropTintProbe {
  #count = 0;
  #timer: ReturnType<typeof setInterval> | undefined;

  start(): void {
    if (localStorage.getItem(STORAGE_KEY) === "solid") document.documentElement.setAttribute("data-tint", "solid");
    this.#timer = setInterval(() => void this.tick(), TINT_INTERVAL_MS);
  }

  stop(): void {
    if (this.#timer !== undefined) clearInterval(this.#timer);
    this.#timer = undefined;
  }

  async tick(): Promise<void> {
    const root = document.documentElement;
    const backdrop = document.querySelector("[data-backdrop]");
    const page = outermostPageWindow();
    const wash = parseFloat(getComputedStyle(root).getPropertyValue("--backdrop-wash"));
    if (!backdrop || !page || !(wash < 1) || !document.hasFocus() || document.hidden) return this.#reset();
    if (typeof backdrop.getAnimations === "function" && backdrop.getAnimations().length > 0) return this.#reset();
    const colour = parseColour(getComputedStyle(backdrop).backgroundColor);
    const rects = keptRects(backdrop, page.getBoundingClientRect());
    if (!colour || rects.length === 0 || colour.alpha >= 1) return this.#reset();
    let sample: Rgb | null;
    try {
      sample = await invoke("sample_screen", { rects });
    } catch {
      sample = null;
    }
    if (!sample) return this.#reset();

    const mixed = unwashedMix(sample, colour.rgb, colour.alpha, wash);
    const dark = !root.classList.contains("light");
    const raw = lightness(mixed) - lightness(colour.rgb);
    const difference = dark ? raw : -raw;
    const limits = dark ? THRESHOLDS.dark : THRESHOLDS.light;
    const solid = root.getAttribute("data-tint") === "solid";
    const counts = solid ? difference <= limits.off : difference >= limits.on;
    if (!counts) return this.#reset();
    this.#count += 1;
    if (this.#count < 2) return;
    this.#count = 0;
    if (solid) {
      root.removeAttribute("data-tint");
      localStorage.removeItem(STORAGE_KEY);
    } else {
      root.setAttribute("data-tint", "solid");
      localStorage.setItem(STORAGE_KEY, "solid");
    }
  }

  #reset(): void {
    this.#count = 0;
  }
}
