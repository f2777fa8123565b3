// A drawing's scene: what the canvas holds, stored as a JSON file beside its PNG preview. A scene read
// back from a file is outside data; it is checked whole before anything of it is drawn.

export type Point = readonly [number, number];

interface Stroke {
  /** A colour as "#rrggbb". */
  color: string;
  /** Line width in scene units. */
  stroke: number;
}

export interface PenElement extends Stroke {
  kind: "pen";
  points: Point[];
}
export interface SegmentElement extends Stroke {
  kind: "line" | "arrow";
  from: Point;
  to: Point;
}
export interface BoxElement extends Stroke {
  kind: "rectangle" | "ellipse";
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface TextElement {
  kind: "text";
  color: string;
  x: number;
  /** The baseline of the first line. */
  y: number;
  size: number;
  text: string;
}

export type DrawElement = PenElement | SegmentElement | BoxElement | TextElement;
export type ElementKind = DrawElement["kind"];

export interface Scene {
  type: typeof SCENE_TYPE;
  version: 1;
  width: number;
  height: number;
  elements: DrawElement[];
}

export const SCENE_TYPE = "zentrova-drawing";
/** More elements than this are refused: such a file is not one this editor wrote. */
export const MAX_ELEMENTS = 50_000;
/** The largest side of a scene, which is also the preview's size in pixels. */
export const MAX_SIDE = 4096;
/** A file larger than this is not parsed at all. */
export const MAX_SCENE_BYTES = 64 * 1024 * 1024;
export const INK = "#1f2328";

export const emptyScene = (width = 800, height = 480): Scene => ({ type: SCENE_TYPE, version: 1, width, height, elements: [] });

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const positive = (v: unknown): v is number => finite(v) && v > 0;
const color = (v: unknown): v is string => typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v);
const point = (v: unknown): Point | null => (Array.isArray(v) && v.length === 2 && finite(v[0]) && finite(v[1]) ? [v[0], v[1]] : null);

function readElement(v: unknown): DrawElement | null {
  if (!isObject(v) || !color(v.color)) return null;
  switch (v.kind) {
    case "pen": {
      if (!positive(v.stroke) || !Array.isArray(v.points) || v.points.length === 0) return null;
      const points: Point[] = [];
      for (const p of v.points) {
        const read = point(p);
        if (!read) return null;
        points.push(read);
      }
      return { kind: "pen", color: v.color, stroke: v.stroke, points };
    }
    case "line":
    case "arrow": {
      const from = point(v.from);
      const to = point(v.to);
      if (!positive(v.stroke) || !from || !to) return null;
      return { kind: v.kind, color: v.color, stroke: v.stroke, from, to };
    }
    case "rectangle":
    case "ellipse":
      if (!positive(v.stroke) || !finite(v.x) || !finite(v.y) || !finite(v.w) || !finite(v.h) || v.w < 0 || v.h < 0) return null;
      return { kind: v.kind, color: v.color, stroke: v.stroke, x: v.x, y: v.y, w: v.w, h: v.h };
    case "text":
      if (!finite(v.x) || !finite(v.y) || !positive(v.size) || typeof v.text !== "string") return null;
      return { kind: "text", color: v.color, x: v.x, y: v.y, size: v.size, text: v.text };
    default:
      return null;
  }
}

/**
 * The scene of parsed JSON, rebuilt from only the fields it knows, or null when anything is off: an unknown
 * element kind, a number that is not finite, a size out of range, or more than MAX_ELEMENTS elements.
 */
export function readScene(json: unknown): Scene | null {
  if (!isObject(json) || json.type !== SCENE_TYPE || json.version !== 1) return null;
  const { width, height, elements } = json;
  if (!positive(width) || !positive(height) || width > MAX_SIDE || height > MAX_SIDE) return null;
  if (!Array.isArray(elements) || elements.length > MAX_ELEMENTS) return null;
  const read: DrawElement[] = [];
  for (const element of elements) {
    const one = readElement(element);
    if (!one) return null;
    read.push(one);
  }
  return { type: SCENE_TYPE, version: 1, width: Math.round(width), height: Math.round(height), elements: read };
}

/** The scene of a stored file's bytes, or null when they are not a scene this editor reads. */
export function sceneOfBytes(bytes: Uint8Array): Scene | null {
  if (bytes.length > MAX_SCENE_BYTES) return null;
  try {
    return readScene(JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes)));
  } catch {
    return null;
  }
}

export const sceneBytes = (scene: Scene): Uint8Array => new TextEncoder().encode(JSON.stringify(scene));
