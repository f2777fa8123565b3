import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { lightness, unwashedMix, type Rgb } from "./lightness";
import { BackdropTintProbe } from "./probe";

describe("backdrop lightness", () => {
  it("takes the backdrop out of the sample and compares lightness", () => {
    const backdrop: Rgb = [13, 13, 13];
    for (const [sample, mixed, delta] of [
      [[100, 100, 100], 82.6, 31.5],
      [[20, 20, 20], 18.6, 2.1],
    ] as const) {
      const mix = unwashedMix([...sample] as Rgb, backdrop, 0.5, 0.6);
      expect(mix[0]).toBeCloseTo(mixed, 1);
      expect(lightness(mix) - lightness(backdrop)).toBeCloseTo(delta, 1);
    }
  });
});

// A page window in the middle of a translucent backdrop that fills the screen.
function layOut() {
  document.body.innerHTML =
    '<div data-backdrop style="background-color: rgba(13, 13, 13, 0.5)"><main data-page-window></main><p></p></div>';
  document.documentElement.style.setProperty("--backdrop-wash", "0.6");
  const page = document.querySelector("[data-page-window]")!;
  page.getBoundingClientRect = () => ({ x: 100, y: 100, width: 800, height: 600, top: 100, left: 100, right: 900, bottom: 700 }) as DOMRect;
  const outside = document.querySelector("p")!;
  document.elementFromPoint = (x: number, y: number) =>
    x >= 100 && x <= 900 && y >= 100 && y <= 700 ? page : outside;
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
}

describe("backdrop tint probe", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("data-tint");
    document.documentElement.className = "dark";
    layOut();
  });
  afterEach(() => {
    delete window.__ZENTROVA_IPC__;
    vi.restoreAllMocks();
  });

  it("turns solid after two bright samples and back after two near the backdrop", async () => {
    let sample: Rgb = [100, 100, 100];
    const bridge = installFakeBridge({ sample_screen: () => sample });
    const probe = new BackdropTintProbe();
    const root = document.documentElement;

    await probe.tick();
    expect(root.getAttribute("data-tint")).toBeNull();
    await probe.tick();
    expect(root.getAttribute("data-tint")).toBe("solid");
    expect(localStorage.getItem("backdrop-tint")).toBe("solid");
    expect(bridge.namesCalled("sample_screen")[0]).toEqual({
      rects: [
        [94, 116, 4, 568],
        [901, 116, 2, 568],
        [116, 701, 768, 2],
      ],
    });

    sample = [20, 20, 20];
    await probe.tick();
    expect(root.getAttribute("data-tint")).toBe("solid");
    await probe.tick();
    expect(root.getAttribute("data-tint")).toBeNull();
    expect(localStorage.getItem("backdrop-tint")).toBeNull();
  });

  it("starts over when a sample is missing or falls between the thresholds", async () => {
    const answers: (Rgb | null)[] = [[100, 100, 100], null, [100, 100, 100], [40, 40, 40], [100, 100, 100]];
    installFakeBridge({ sample_screen: () => answers.shift() ?? null });
    const probe = new BackdropTintProbe();
    for (let i = 0; i < 5; i++) await probe.tick();
    expect(document.documentElement.getAttribute("data-tint")).toBeNull();
  });

  it("restores a stored solid tint at start", () => {
    vi.useFakeTimers();
    localStorage.setItem("backdrop-tint", "solid");
    const probe = new BackdropTintProbe();
    probe.start();
    probe.stop();
    vi.useRealTimers();
    expect(document.documentElement.getAttribute("data-tint")).toBe("solid");
  });
});
