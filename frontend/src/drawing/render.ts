// Drawing a scene on a 2d context (the editor's canvas, or the canvas the PNG preview is encoded from),
// and finding what the eraser touches.
import { documentCanvas, encodePng, type CanvasFactory } from "../import/render";
import type { DrawElement, Point, Scene } from "./scene";

/** The part of a 2d context a scene needs; the web view's and @napi-rs/canvas's both have it. */
export type Ink = Pick<
  CanvasRenderingContext2D,
  "beginPath" | "moveTo" | "lineTo" | "stroke" | "fill" | "arc" | "ellipse" | "rect" | "fillRect" | "fillText" | "save" | "restore" | "closePath"
> & { fillStyle: unknown; strokeStyle: unknown; lineWidth: number; lineCap: string; lineJoin: string; font: string; textBaseline: string };

const ARROW_HEAD = 12;
const LINE_SPACING = 1.25;

function arrowHead(ink: Ink, from: Point, to: Point, stroke: number) {
  const angle = Math.atan2(to[1] - from[1], to[0] - from[0]);
  const size = ARROW_HEAD + stroke * 2;
  ink.beginPath();
  ink.moveTo(to[0], to[1]);
  ink.lineTo(to[0] - size * Math.cos(angle - Math.PI / 7), to[1] - size * Math.sin(angle - Math.PI / 7));
  ink.lineTo(to[0] - size * Math.cos(angle + Math.PI / 7), to[1] - size * Math.sin(angle + Math.PI / 7));
  ink.closePath();
  ink.fill();
}

export function drawElement(ink: Ink, element: DrawElement): void {
  ink.save();
  ink.strokeStyle = element.color;
  ink.fillStyle = element.color;
  ink.lineCap = "round";
  ink.lineJoin = "round";
  switch (element.kind) {
    case "pen": {
      const [first, ...rest] = element.points;
      ink.lineWidth = element.stroke;
      if (rest.length === 0) {
        // A tap leaves a dot.
        ink.beginPath();
        ink.arc(first[0], first[1], element.stroke / 2, 0, Math.PI * 2);
        ink.fill();
        break;
      }
      ink.beginPath();
      ink.moveTo(first[0], first[1]);
      for (const p of rest) ink.lineTo(p[0], p[1]);
      ink.stroke();
      break;
    }
    case "line":
    case "arrow":
      ink.lineWidth = element.stroke;
      ink.beginPath();
      ink.moveTo(element.from[0], element.from[1]);
      ink.lineTo(element.to[0], element.to[1]);
      ink.stroke();
      if (element.kind === "arrow") arrowHead(ink, element.from, element.to, element.stroke);
      break;
    case "rectangle":
      ink.lineWidth = element.stroke;
      ink.beginPath();
      ink.rect(element.x, element.y, element.w, element.h);
      ink.stroke();
      break;
    case "ellipse":
      ink.lineWidth = element.stroke;
      ink.beginPath();
      ink.ellipse(element.x + element.w / 2, element.y + element.h / 2, element.w / 2, element.h / 2, 0, 0, Math.PI * 2);
      ink.stroke();
      break;
    case "text":
      ink.font = `${element.size}px sans-serif`;
      ink.textBaseline = "alphabetic";
      element.text.split("\n").forEach((line, i) => ink.fillText(line, element.x, element.y + i * element.size * LINE_SPACING));
      break;
  }
  ink.restore();
}

/** The scene on a white ground, with an element being drawn on top when there is one. */
export function drawScene(ink: Ink, scene: Scene, draft: DrawElement | null = null): void {
  ink.save();
  ink.fillStyle = "#ffffff";
  ink.fillRect(0, 0, scene.width, scene.height);
  ink.restore();
  for (const element of scene.elements) drawElement(ink, element);
  if (draft) drawElement(ink, draft);
}

/** The scene as PNG bytes, drawn at its own size. */
export async function scenePng(scene: Scene, createCanvas: CanvasFactory = documentCanvas): Promise<Uint8Array> {
  const canvas = createCanvas(scene.width, scene.height);
  const ink = canvas.getContext("2d") as Ink | null;
  if (!ink) throw new Error("Canvas 2d context is unavailable");
  drawScene(ink, scene);
  return encodePng(canvas);
}

function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length = dx * dx + dy * dy;
  const t = length === 0 ? 0 : Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length));
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

/** How far a point is from an element's ink; text counts as the box its lines fill. */
function distance(p: Point, e: DrawElement): number {
  switch (e.kind) {
    case "pen":
      if (e.points.length === 1) return Math.hypot(p[0] - e.points[0][0], p[1] - e.points[0][1]);
      return Math.min(...e.points.slice(1).map((b, i) => segmentDistance(p, e.points[i], b)));
    case "line":
    case "arrow":
      return segmentDistance(p, e.from, e.to);
    case "rectangle": {
      const corners: Point[] = [[e.x, e.y], [e.x + e.w, e.y], [e.x + e.w, e.y + e.h], [e.x, e.y + e.h]];
      return Math.min(...corners.map((a, i) => segmentDistance(p, a, corners[(i + 1) % 4])));
    }
    case "ellipse": {
      const rx = e.w / 2;
      const ry = e.h / 2;
      const cx = e.x + rx;
      const cy = e.y + ry;
      if (rx === 0 || ry === 0) return segmentDistance(p, [e.x, e.y], [e.x + e.w, e.y + e.h]);
      // Distance along the ray from the centre, close enough to the true distance for an eraser.
      const r = Math.hypot((p[0] - cx) / rx, (p[1] - cy) / ry);
      const along = Math.hypot(p[0] - cx, p[1] - cy);
      return r === 0 ? Math.min(rx, ry) : Math.abs(along - along / r);
    }
    case "text": {
      const lines = e.text.split("\n");
      const width = Math.max(...lines.map((l) => l.length)) * e.size * 0.6;
      const top = e.y - e.size;
      const bottom = e.y + (lines.length - 1) * e.size * LINE_SPACING + e.size * 0.25;
      const dx = Math.max(e.x - p[0], 0, p[0] - (e.x + width));
      const dy = Math.max(top - p[1], 0, p[1] - bottom);
      return Math.hypot(dx, dy);
    }
  }
}

/** The index of the topmost element whose ink lies within `radius` of the point, or -1. */
export function elementAt(scene: Scene, p: Point, radius: number): number {
  for (let i = scene.elements.length - 1; i >= 0; i--) {
    const e = scene.elements[i];
    const reach = radius + ("stroke" in e ? e.stroke / 2 : 0);
    if (distance(p, e) <= reach) return i;
  }
  return -1;
}
