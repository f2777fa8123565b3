// A patent's drawings on its page: TIFF sheets decoded to PNG by the shared
// decoder pool, the open figure turned upright, and its reference numerals
// found, matched to the signs the description names and offered as buttons
// (and as the regions a claim chart cites).
import { useEffect, useMemo, useState } from "react";
import { figureReader } from "../recogniser/figureReader";
import { matchLabels, type MatchedLabel, type ReadLabel } from "../recogniser/matching";
import type { OrientationResult } from "../recogniser/orientation";
import { rememberedRotation, rememberRotation } from "../recogniser/rotationStore";
import { descriptionSigns, type DescriptionSigns } from "../recogniser/referenceSigns";
import { tiffDecoderPool } from "../recogniser/tiffPool";
import { blockKey, type PatentText } from "./document";
import { useWindowKeyDown } from "../windowKeys";
import { RotateCcw, RotateCw, X } from "lucide-react";
import { Button } from "../ui";

type Box = readonly [number, number, number, number];

/** What the figures need of the recogniser; tests give their own. */
export interface FigureDeps {
  decodeDrawing(url: string, opts: { analyze?: boolean; priority?: "high" }): Promise<{ png: Blob; orientation: OrientationResult | null }>;
  /** The sheet's labels read at a rotation, boxes in image pixels. */
  drawingLabels(url: string, rotation: number): Promise<ReadLabel[]>;
  /** The figure reader's text per box; null when it is unavailable. */
  readFigure(url: string, rotation: number, boxes: Box[]): Promise<(string | null)[] | null>;
  storedFigureRotation(url: string): number | null;
  rememberFigureRotation(url: string, degrees: number): void;
}

async function decodeDrawing(url: string, opts: { analyze?: boolean; priority?: "high" }) {
  const answer = await tiffDecoderPool().decode({ url, analyze: opts.analyze, priority: opts.priority });
  if (!answer.ok) throw new Error(answer.error);
  if (!("png" in answer)) throw new Error("The decoder answered no drawing");
  return { png: answer.png, orientation: answer.orientation ?? null };
}

async function drawingLabels(url: string, rotation: number): Promise<ReadLabel[]> {
  const answer = await tiffDecoderPool().decode({ url, rotation });
  if (!answer.ok) throw new Error(answer.error);
  const tokens = "tokens" in answer ? (answer.tokens ?? []) : [];
  return tokens.map((t) => ({ box: [t.box.x1, t.box.y1, t.box.x2, t.box.y2] as const, glyphs: t.glyphs }));
}

async function readFigure(url: string, rotation: number, boxes: Box[]) {
  const readings = await figureReader().read(url, rotation, boxes.map((b) => [...b] as [number, number, number, number]));
  return readings && readings.map((r) => (r.text === "" ? null : r.text));
}

const RECOGNISER: FigureDeps = {
  decodeDrawing,
  drawingLabels,
  readFigure,
  storedFigureRotation: (url) => rememberedRotation(url),
  rememberFigureRotation: (url, degrees) => rememberRotation(url, degrees),
};
let installed: FigureDeps = RECOGNISER;

type DecodedDrawing = Awaited<ReturnType<FigureDeps["decodeDrawing"]>>;

/** How many decoded sheets the page keeps, the most recently used. */
export const KEPT_SHEETS = 64;

// A sheet is fetched and decoded once while it is among the recent ones: a thumbnail, the open figure and the
// chart's figure regions share the answer, and only an analysis that the answer so far lacks asks again.
let decodedSheets = new Map<string, { analyzed: boolean; answer: Promise<DecodedDrawing> }>();

function decodedDrawing(deps: FigureDeps, url: string, analyze: boolean, priority?: "high"): Promise<DecodedDrawing> {
  const sheets = decodedSheets;
  const held = sheets.get(url);
  if (held && (held.analyzed || !analyze)) {
    sheets.delete(url);
    sheets.set(url, held);
    return held.answer;
  }
  const entry = { analyzed: analyze, answer: deps.decodeDrawing(url, analyze ? { analyze: true, ...(priority ? { priority } : {}) } : {}) };
  sheets.delete(url);
  sheets.set(url, entry);
  for (const oldest of sheets.keys()) {
    if (sheets.size <= KEPT_SHEETS) break;
    sheets.delete(oldest);
  }
  // A failure is not kept: the next view of the sheet tries again.
  entry.answer.catch(() => sheets.get(url) === entry && sheets.delete(url));
  return entry.answer;
}

/** Puts other recogniser functions in place (tests); null restores the real ones. */
export function installFigureDeps(deps: FigureDeps | null): void {
  installed = deps ?? RECOGNISER;
  decodedSheets = new Map();
}

/** Whether a figure file is a TIFF sheet, which the web view cannot show itself. */
export const isTiff = (url: string) => /\.tiff?(?:[?#]|$)/i.test(url);

type Drawing = { src: string | null; rotation: number | null };

/**
 * The picture to show for a figure: a TIFF sheet decoded to PNG, with the
 * rotation its analysis suggests when `analyze` is set; any other file as it is.
 * A sheet that cannot be decoded is shown by its own address.
 */
function useDrawing(url: string | null, analyze: boolean): Drawing {
  const deps = installed;
  const [drawing, setDrawing] = useState<Drawing & { url: string | null }>({ url: null, src: null, rotation: null });
  useEffect(() => {
    if (url === null || !isTiff(url)) return;
    let live = true;
    let objectUrl: string | null = null;
    decodedDrawing(deps, url, analyze, "high").then(
      ({ png, orientation }) => {
        if (!live) return;
        objectUrl = URL.createObjectURL(png);
        setDrawing({ url, src: objectUrl, rotation: orientation?.rotation ?? null });
      },
      (error) => {
        console.warn("[figures] drawing could not be decoded", error);
        if (live) setDrawing({ url, src: url, rotation: null });
      },
    );
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [url, analyze, deps]);
  if (url === null) return { src: null, rotation: null };
  if (!isTiff(url)) return { src: url, rotation: null };
  return drawing.url === url ? drawing : { src: null, rotation: null };
}

export function FigureThumbnail({ url, label }: { url: string | null; label: string }) {
  const { src } = useDrawing(url, false);
  return (
    <div aria-busy={src ? undefined : url !== null} className={`flex aspect-[4/3] w-full items-center justify-center overflow-hidden rounded-md bg-paper ${src ? "" : "skeleton"}`}>
      {src && <img src={src} alt={label} className="max-h-full max-w-full object-contain" />}
    </div>
  );
}

const turned = (degrees: number) => ((Math.round(degrees / 90) * 90) % 360 + 360) % 360;

/** The reference signs of a patent's description, each with the paragraphs (by cite key) that name it. */
export const patentSigns = (text: PatentText): DescriptionSigns =>
  descriptionSigns(text.description.flatMap((b, i) => (b.type === "paragraph" ? [{ id: blockKey(b) ?? `#${i}`, text: b.text }] : [])));

/** The numerals of a sheet read at a rotation that the description names, boxes in image pixels. */
async function readNumerals(deps: FigureDeps, url: string, rotation: number, signs: readonly string[]): Promise<MatchedLabel[]> {
  const labels = await deps.drawingLabels(url, rotation);
  const matched = matchLabels(labels, signs);
  const open = labels.filter((l) => !matched.some((m) => overlap(m.box, l.box)));
  if (open.length === 0) return matched;
  // The figure reader reads the labels the glyph readings left open.
  const readings = await deps.readFigure(url, rotation, open.map((l) => l.box)).catch(() => null);
  if (!readings) return matched;
  return matchLabels(labels, signs, labels.map((l) => { const i = open.indexOf(l); return i < 0 ? null : (readings[i] ?? null); }));
}

/**
 * The numerals a figure shows that the description names, read with the sheet
 * turned as the user last turned it, else as its analysis says. None for a
 * picture that is not a TIFF sheet, or a sheet that cannot be decoded or read.
 */
export async function figureRegions(url: string | null, signs: readonly string[]): Promise<MatchedLabel[]> {
  const deps = installed;
  if (url === null || !isTiff(url) || signs.length === 0) return [];
  try {
    const rotation = deps.storedFigureRotation(url) ?? (await decodedDrawing(deps, url, true)).orientation?.rotation ?? 0;
    return await readNumerals(deps, url, rotation, signs);
  } catch (error) {
    console.warn("[figures] numerals could not be read", error);
    return [];
  }
}

/** The numerals of a sheet shown at a rotation that the description names. */
function useNumerals(url: string | null, rotation: number | null, signs: readonly string[]): MatchedLabel[] {
  const deps = installed;
  const [found, setFound] = useState<{ key: string; labels: MatchedLabel[] }>({ key: "", labels: [] });
  const key = `${url}\u0000${rotation}\u0000${signs.join("\u0001")}`;
  useEffect(() => {
    if (url === null || rotation === null || !isTiff(url) || signs.length === 0) return;
    let live = true;
    readNumerals(deps, url, rotation, signs).then(
      (labels) => live && setFound({ key, labels }),
      (error) => console.warn("[figures] numerals could not be read", error),
    );
    return () => void (live = false);
  }, [url, rotation, key, signs, deps]);
  return found.key === key ? found.labels : [];
}

const overlap = (a: Box, b: Box) => Math.min(a[2], b[2]) > Math.max(a[0], b[0]) && Math.min(a[3], b[3]) > Math.max(a[1], b[1]);

export interface FigureViewerProps {
  url: string | null;
  label: string;
  /** A figure drawn within the text starts upright whatever its analysis says. */
  inline?: boolean;
  /** The reference signs the description names. */
  signs: readonly string[];
  /** A numeral was clicked. */
  onSign(sign: string): void;
  onClose(): void;
}

/** The open figure: turned as the user last turned it, else as its analysis says, with its numerals to click. */
export function FigureViewer({ url, label, inline = false, signs, onSign, onClose }: FigureViewerProps) {
  const deps = installed;
  const { src, rotation: suggested } = useDrawing(url, !inline);
  const [chosen, setChosen] = useState<{ url: string | null; rotation: number } | null>(null);
  const stored = useMemo(() => (url ? deps.storedFigureRotation(url) : null), [url, deps]);
  const rotation = chosen?.url === url ? chosen.rotation : (stored ?? (inline ? 0 : url && isTiff(url) ? (src ? (suggested ?? 0) : null) : 0));
  const numerals = useNumerals(url, src ? rotation : null, signs);
  const [size, setSize] = useState<{ src: string; width: number; height: number } | null>(null);

  useWindowKeyDown((event) => event.key === "Escape" && onClose());

  const turn = (by: number) => {
    if (!url) return;
    const next = turned((rotation ?? 0) + by);
    deps.rememberFigureRotation(url, next);
    setChosen({ url, rotation: next });
  };

  const natural = size && size.src === src ? size : null;
  const sideways = rotation === 90 || rotation === 270;
  // Fit the turned sheet into the window: its sides swap at a quarter turn.
  const fit = natural ? Math.min((window.innerWidth * 0.9) / (sideways ? natural.height : natural.width), (window.innerHeight * 0.8) / (sideways ? natural.width : natural.height), 1) : 1;
  const shown = natural ? { width: natural.width * fit, height: natural.height * fit } : null;

  return (
    <div role="dialog" aria-label="Inline figure" className="animate-fade-in fixed inset-0 z-[70] flex flex-col items-center justify-center gap-3 bg-overlay backdrop-blur-sm">
      <div style={shown ? { width: sideways ? shown.height : shown.width, height: sideways ? shown.width : shown.height, position: "relative" } : undefined}>
        {src && (
          <div
            data-rotation={rotation ?? 0}
            className="bg-paper shadow-lg"
            style={{
              position: shown ? "absolute" : "relative",
              width: shown?.width,
              height: shown?.height,
              left: shown ? "50%" : undefined,
              top: shown ? "50%" : undefined,
              transform: shown ? `translate(-50%, -50%) rotate(${rotation ?? 0}deg)` : undefined,
            }}
          >
            <img src={src} alt={label} className="block size-full" onLoad={(e) => setSize({ src, width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })} />
            {natural &&
              numerals.map((n) => (
                <button
                  key={`${n.sign}:${n.box.join(",")}`}
                  type="button"
                  aria-label={`Numeral ${n.sign}`}
                  title={n.sign}
                  onClick={() => onSign(n.sign)}
                  className="absolute cursor-pointer rounded-sm border border-primary bg-primary/15 p-0 hover:bg-primary/30"
                  style={{
                    left: `${(n.box[0] / natural.width) * 100}%`,
                    top: `${(n.box[1] / natural.height) * 100}%`,
                    width: `${((n.box[2] - n.box[0]) / natural.width) * 100}%`,
                    height: `${((n.box[3] - n.box[1]) / natural.height) * 100}%`,
                  }}
                />
              ))}
          </div>
        )}
      </div>
      <div className="flex items-center gap-2 rounded-lg border border-border bg-popover p-1.5 text-popover-foreground shadow-lg">
        <span className="px-2 text-sm font-medium">{label}</span>
        <Button size="sm" variant="ghost" onClick={() => turn(-90)} disabled={!src}>
          <RotateCcw aria-hidden />
          Turn left
        </Button>
        <Button size="sm" variant="ghost" onClick={() => turn(90)} disabled={!src}>
          <RotateCw aria-hidden />
          Turn right
        </Button>
        <Button size="sm" onClick={onClose}>
          <X aria-hidden />
          Close
        </Button>
      </div>
    </div>
  );
}
