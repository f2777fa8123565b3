import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../cloud/fake";
import type { ReadLabel } from "../recogniser/matching";
import { installFakeStore } from "../test/fakeStore";
import { renderViews } from "../test/viewHarness";
import { FigureThumbnail, FigureViewer, figureRegions, installFigureDeps, KEPT_SHEETS, type FigureDeps } from "./figures";
import { forgetPdfAnswers } from "./PatentPage";

const glyphs = (text: string) => [...text].map((c) => ({ top: [[c, 0.02]] as [string, number][] }));
const label = (text: string, box: [number, number, number, number]): ReadLabel => ({ box, glyphs: glyphs(text) });

let deps: FigureDeps & { remembered: Map<string, number>; decoded: string[] };

function fakeDeps(labels: ReadLabel[], rotation = 0): typeof deps {
  const remembered = new Map<string, number>();
  const decoded: string[] = [];
  return {
    remembered,
    decoded,
    decodeDrawing: async (url) => (decoded.push(url), { png: new Blob(["png"]), orientation: { rotation } as never }),
    drawingLabels: async () => labels,
    readFigure: async (_url, _rotation, boxes) => boxes.map(() => null),
    storedFigureRotation: (url) => remembered.get(url) ?? null,
    rememberFigureRotation: (url, degrees) => void remembered.set(url, degrees),
  };
}

// jsdom loads no images: the sheet's size arrives as the load event would give it.
function loadImage(width: number, height: number) {
  const img = screen.getByRole("dialog").querySelector("img")!;
  Object.defineProperty(img, "naturalWidth", { value: width, configurable: true });
  Object.defineProperty(img, "naturalHeight", { value: height, configurable: true });
  fireEvent.load(img);
}

beforeEach(() => {
  vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: () => "blob:drawing", revokeObjectURL: () => {} }));
});
afterEach(() => {
  installFigureDeps(null);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const URL_TIF = "https://documents.test/patents/EP1/f2.tif";

describe("the figure viewer", () => {
  it("turns a sideways sheet upright and offers the numerals the description names", async () => {
    deps = fakeDeps([label("12", [20, 10, 40, 30]), label("99", [60, 10, 80, 30])], 90);
    installFigureDeps(deps);
    const onSign = vi.fn();
    render(<FigureViewer url={URL_TIF} label="Fig. 2" signs={["12", "14"]} onSign={onSign} onClose={() => {}} />);
    await waitFor(() => expect(screen.getByRole("dialog").querySelector("img")?.getAttribute("src")).toBe("blob:drawing"));
    loadImage(200, 100);
    const numeral = await screen.findByRole("button", { name: "Numeral 12" });
    expect(screen.getByRole("dialog").querySelector("[data-rotation]")?.getAttribute("data-rotation")).toBe("90");
    expect(numeral.style.left).toBe("10%");
    expect(numeral.style.width).toBe("10%");
    // 99 is not a sign of the description.
    expect(screen.queryByRole("button", { name: "Numeral 99" })).toBeNull();
    fireEvent.click(numeral);
    expect(onSign).toHaveBeenCalledWith("12");
  });

  it("starts at the user's own rotation, remembers a turn, and asks the figure reader about unread labels", async () => {
    deps = fakeDeps([label("xy", [0, 0, 10, 10])], 90);
    deps.remembered.set(URL_TIF, 180);
    const read = vi.fn(async (_u: string, _r: number, boxes: unknown[]) => boxes.map(() => "14"));
    deps.readFigure = read;
    installFigureDeps(deps);
    render(<FigureViewer url={URL_TIF} label="Fig. 2" signs={["14"]} onSign={() => {}} onClose={() => {}} />);
    await waitFor(() => expect(screen.getByRole("dialog").querySelector("img")).toBeTruthy());
    loadImage(100, 100);
    await screen.findByRole("button", { name: "Numeral 14" });
    expect(read).toHaveBeenCalledWith(URL_TIF, 180, [[0, 0, 10, 10]]);
    expect(screen.getByRole("dialog").querySelector("[data-rotation]")?.getAttribute("data-rotation")).toBe("180");
    fireEvent.click(screen.getByRole("button", { name: "Turn right" }));
    expect(deps.remembered.get(URL_TIF)).toBe(270);
    await waitFor(() => expect(read).toHaveBeenCalledWith(URL_TIF, 270, [[0, 0, 10, 10]]));
  });

  it("shows other pictures as they are, and an undecodable sheet by its address", async () => {
    deps = fakeDeps([]);
    installFigureDeps(deps);
    const { unmount } = render(<FigureViewer url="https://documents.test/f1.png" label="Fig. 1" signs={["12"]} onSign={() => {}} onClose={() => {}} />);
    expect(screen.getByRole("img").getAttribute("src")).toBe("https://documents.test/f1.png");
    expect(deps.decoded).toEqual([]);
    unmount();
    deps.decodeDrawing = async () => {
      throw new Error("TIFF decode timed out");
    };
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<FigureViewer url={URL_TIF} label="Fig. 2" signs={["12"]} onSign={() => {}} onClose={() => {}} />);
    await waitFor(() => expect(screen.getByRole("img").getAttribute("src")).toBe(URL_TIF));
  });
});

describe("decoding a sheet", () => {
  const view = async (url: string) => {
    const { unmount } = render(<FigureViewer url={url} label="Fig. 2" signs={["12"]} onSign={() => {}} onClose={() => {}} />);
    await waitFor(() => expect(screen.getByRole("dialog").querySelector("img")?.getAttribute("src")).toBe("blob:drawing"));
    unmount();
  };

  it("fetches and decodes an opened figure once for its views, its regions and its thumbnail", async () => {
    deps = fakeDeps([label("12", [20, 10, 40, 30])], 90);
    installFigureDeps(deps);
    await view(URL_TIF);
    await view(URL_TIF);
    expect(await figureRegions(URL_TIF, ["12"])).toHaveLength(1);
    render(<FigureThumbnail url={URL_TIF} label="Fig. 2" />);
    await waitFor(() => expect(screen.getByRole("img").getAttribute("src")).toBe("blob:drawing"));
    expect(deps.decoded).toEqual([URL_TIF]);
  });

  it("asks again for the analysis a thumbnail's decoding lacks, after a failure, and for a sheet no longer among the recent ones", async () => {
    deps = fakeDeps([]);
    const failing = deps.decodeDrawing;
    let fail = true;
    deps.decodeDrawing = async (url, opts) => {
      if (fail) throw new Error("TIFF decode timed out");
      return failing(url, opts);
    };
    installFigureDeps(deps);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await figureRegions(URL_TIF, ["12"])).toEqual([]);
    fail = false;
    const thumb = render(<FigureThumbnail url={URL_TIF} label="Fig. 2" />);
    await waitFor(() => expect(screen.getByRole("img").getAttribute("src")).toBe("blob:drawing"));
    thumb.unmount();
    await view(URL_TIF);
    expect(deps.decoded).toEqual([URL_TIF, URL_TIF]);
    const others = Array.from({ length: KEPT_SHEETS }, (_, i) => `https://documents.test/patents/EP1/g${i}.tif`);
    for (const url of others) await figureRegions(url, ["12"]);
    await view(URL_TIF);
    expect(deps.decoded.filter((u) => u === URL_TIF)).toHaveLength(3);
  });
});

describe("numerals on the patent page", () => {
  const text = (t: string) => [{ type: "text", text: t }];
  const paragraph = (n: number, t = `Paragraph ${n} text.`) => ({ type: "paragraph", num: String(n).padStart(4, "0"), id: `n${n}`, content: text(t) });
  const DOCUMENT = {
    title: "Clip",
    description: [...Array.from({ length: 12 }, (_, i) => paragraph(i + 1)), paragraph(13, "The housing 12 holds the arm 14."), paragraph(14, "The arm 14 turns.")],
    figures: [{ id: "f2", file: "f2.tif", num: "2" }],
  };

  it("a click on a numeral marks the paragraphs that name it, opening the full text", async () => {
    installFakeStore();
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify(DOCUMENT), { status: 200 }));
    Element.prototype.scrollIntoView = vi.fn();
    forgetPdfAnswers();
    deps = fakeDeps([label("14", [10, 10, 30, 30])]);
    installFigureDeps(deps);
    await renderViews("/patent/EP1234567", new FakeCloud());
    fireEvent.click(await screen.findByRole("button", { name: "Fig. 2" }));
    await waitFor(() => expect(screen.getByRole("dialog").querySelector("img")).toBeTruthy());
    loadImage(100, 100);
    // Found outside act: inside its scope React holds every update until the scope ends, so numerals read after
    // the scope began would never show to the search.
    const numeral = await screen.findByRole("button", { name: "Numeral 14" });
    await act(async () => fireEvent.click(numeral));
    const marked = Array.from(document.querySelectorAll("[data-highlighted]")).map((e) => e.getAttribute("data-cite"));
    expect(marked).toEqual(["paragraph:13", "paragraph:14"]);
    within(screen.getByRole("region", { name: "Description" })).getByText("The arm 14 turns.");
    expect(Element.prototype.scrollIntoView).toHaveBeenCalled();
  });
});
