// STL models as notes embed them: our own reader for the binary and the ASCII form, and a
// flat-shaded picture of the model drawn on a 2D canvas. The preview must draw where the
// web view has no WebGL (a virtual display has none), so triangles are projected and
// painted back to front by hand.

import { documentCanvas } from "../import/render";

/** A model: 9 coordinates (three corners) per triangle. */
export interface StlMesh {
  triangles: Float32Array;
  count: number;
}

export type StlProblem = "empty" | "size-mismatch" | "not-stl" | "bad-number" | "no-triangles";

export type StlRead = { ok: true; mesh: StlMesh } | { ok: false; problem: StlProblem; message: string };

const HEADER = 80;
const TRIANGLE_BYTES = 50;

const MESSAGES: Record<StlProblem, string> = {
  empty: "The STL file is empty.",
  "size-mismatch": "The STL file's triangle count does not match its size.",
  "not-stl": "The file is not an STL model.",
  "bad-number": "The STL file holds a coordinate that is not a finite number.",
  "no-triangles": "The STL file holds no triangles.",
};

const refuse = (problem: StlProblem): StlRead => ({ ok: false, problem, message: MESSAGES[problem] });

/** Reads a binary or ASCII STL file; never throws. */
export function readStl(bytes: Uint8Array): StlRead {
  if (bytes.length === 0) return refuse("empty");
  if (bytes.length >= HEADER + 4) {
    const count = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(HEADER, true);
    // A binary file's size is fixed by its count; a header may still begin with "solid".
    if (bytes.length === HEADER + 4 + TRIANGLE_BYTES * count) return readBinary(bytes, count);
  }
  if (startsWithSolid(bytes)) {
    const ascii = readAscii(bytes);
    if (ascii.ok || ascii.problem !== "not-stl") return ascii;
  }
  // Neither a well-formed binary file nor text: a binary file whose count disagrees with its
  // size is refused here, before anything reads triangles past its end.
  return refuse(bytes.length >= HEADER + 4 ? "size-mismatch" : "not-stl");
}

function startsWithSolid(bytes: Uint8Array): boolean {
  let i = 0;
  while (i < bytes.length && i < 256 && (bytes[i] === 0x20 || bytes[i] === 0x09 || bytes[i] === 0x0a || bytes[i] === 0x0d)) i++;
  const word = String.fromCharCode(...bytes.subarray(i, i + 5));
  return word.toLowerCase() === "solid";
}

function readBinary(bytes: Uint8Array, count: number): StlRead {
  if (count === 0) return refuse("no-triangles");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const triangles = new Float32Array(count * 9);
  for (let t = 0; t < count; t++) {
    // Each record: a normal (ignored: many writers leave it zero), three corners, two attribute bytes.
    const base = HEADER + 4 + t * TRIANGLE_BYTES + 12;
    for (let k = 0; k < 9; k++) {
      const value = view.getFloat32(base + k * 4, true);
      if (!Number.isFinite(value)) return refuse("bad-number");
      triangles[t * 9 + k] = value;
    }
  }
  return { ok: true, mesh: { triangles, count } };
}

function readAscii(bytes: Uint8Array): StlRead {
  const text = new TextDecoder("utf-8", { fatal: false }).decode(bytes);
  const tokens = text.split(/\s+/).filter((t) => t !== "");
  const out: number[] = [];
  let facet: number[] | null = null;
  let sawFacet = false;
  for (let i = 0; i < tokens.length; i++) {
    const word = tokens[i].toLowerCase();
    if (word === "facet") {
      facet = [];
      sawFacet = true;
    } else if (word === "vertex") {
      if (facet === null) return refuse("not-stl");
      for (let k = 1; k <= 3; k++) {
        const value = Number(tokens[i + k]);
        if (tokens[i + k] === undefined || !Number.isFinite(value)) return refuse("bad-number");
        facet.push(value);
      }
      i += 3;
    } else if (word === "endfacet") {
      if (facet === null || facet.length < 9) return refuse("not-stl");
      // A facet with more than three corners is a convex polygon: fan it into triangles.
      for (let c = 6; c + 3 <= facet.length; c += 3) out.push(...facet.slice(0, 3), ...facet.slice(c - 3, c), ...facet.slice(c, c + 3));
      facet = null;
    }
  }
  if (!sawFacet) return refuse("not-stl");
  if (facet !== null) return refuse("not-stl");
  if (out.length === 0) return refuse("no-triangles");
  return { ok: true, mesh: { triangles: Float32Array.from(out), count: out.length / 9 } };
}

// ---------------------------------------------------------------- drawing

/** One projected triangle in canvas pixels, with its shade (0..1) and depth (larger is nearer). */
export interface Painted {
  points: [number, number, number, number, number, number];
  shade: number;
  depth: number;
}

// The view: turned 35° about the vertical, then tilted 30° down, so three faces of a box show.
const YAW = (35 * Math.PI) / 180;
const PITCH = (30 * Math.PI) / 180;
const LIGHT = normalise([-0.4, 0.5, 0.77]);
const AMBIENT = 0.3;

function normalise(v: number[]): [number, number, number] {
  const length = Math.hypot(v[0], v[1], v[2]);
  return length === 0 ? [0, 0, 0] : [v[0] / length, v[1] / length, v[2] / length];
}

/**
 * Projects a mesh into a width × height picture with a margin, shaded flat by each face's
 * angle to a fixed light, in the order to paint them (farthest first). Degenerate faces drop out.
 */
export function paintOrder(mesh: StlMesh, width: number, height: number, margin = 0.08): Painted[] {
  const { triangles, count } = mesh;
  const cy = Math.cos(YAW), sy = Math.sin(YAW), cp = Math.cos(PITCH), sp = Math.sin(PITCH);
  // STL is z-up; in view space x goes right, y up and z toward the viewer.
  const view = new Float64Array(triangles.length);
  for (let i = 0; i < triangles.length; i += 3) {
    const x = triangles[i], y = triangles[i + 1], z = triangles[i + 2];
    const rx = x * cy - y * sy;
    const ry = x * sy + y * cy;
    view[i] = rx;
    view[i + 1] = z * cp + ry * sp;
    // ry grows away from the viewer; seen from above, higher points are nearer too.
    view[i + 2] = z * sp - ry * cp;
  }
  let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
  for (let i = 0; i < view.length; i += 3) {
    minX = Math.min(minX, view[i]);
    maxX = Math.max(maxX, view[i]);
    minY = Math.min(minY, view[i + 1]);
    maxY = Math.max(maxY, view[i + 1]);
  }
  const spanX = maxX - minX, spanY = maxY - minY;
  const usable = Math.min(width, height) * (1 - 2 * margin);
  const scale = Math.max(spanX, spanY) > 0 ? usable / Math.max(spanX, spanY) : 1;
  const offsetX = width / 2 - ((minX + maxX) / 2) * scale;
  const offsetY = height / 2 + ((minY + maxY) / 2) * scale;
  const out: Painted[] = [];
  for (let t = 0; t < count; t++) {
    const b = t * 9;
    const ax = view[b], ay = view[b + 1], az = view[b + 2];
    const ux = view[b + 3] - ax, uy = view[b + 4] - ay, uz = view[b + 5] - az;
    const vx = view[b + 6] - ax, vy = view[b + 7] - ay, vz = view[b + 8] - az;
    const normal = normalise([uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx]);
    if (normal[0] === 0 && normal[1] === 0 && normal[2] === 0) continue;
    // Windings differ between writers, so a face is lit from whichever side faces the light.
    const lit = Math.abs(normal[0] * LIGHT[0] + normal[1] * LIGHT[1] + normal[2] * LIGHT[2]);
    const px = (k: number) => offsetX + view[b + k * 3] * scale;
    const py = (k: number) => offsetY - view[b + k * 3 + 1] * scale;
    out.push({
      points: [px(0), py(0), px(1), py(1), px(2), py(2)],
      shade: AMBIENT + (1 - AMBIENT) * lit,
      depth: (az + view[b + 5] + view[b + 8]) / 3,
    });
  }
  return out.sort((a, b) => a.depth - b.depth);
}

/** The part of a 2D context the drawing uses. */
export interface Context2D {
  fillStyle: string | CanvasGradient | CanvasPattern;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  lineWidth: number;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
  fill(): void;
  stroke(): void;
}

const BASE = [96, 140, 200];

/** Paints the model on a light background. */
export function drawMesh(context: Context2D, mesh: StlMesh, width: number, height: number): void {
  context.fillStyle = "#f7f7f7";
  context.fillRect(0, 0, width, height);
  context.lineWidth = 0.5;
  for (const face of paintOrder(mesh, width, height)) {
    const [r, g, b] = BASE.map((c) => Math.round(c * face.shade));
    const colour = `rgb(${r}, ${g}, ${b})`;
    context.fillStyle = colour;
    // A stroke of the same colour closes the hairline gaps antialiasing leaves between faces.
    context.strokeStyle = colour;
    context.beginPath();
    context.moveTo(face.points[0], face.points[1]);
    context.lineTo(face.points[2], face.points[3]);
    context.lineTo(face.points[4], face.points[5]);
    context.closePath();
    context.fill();
    context.stroke();
  }
}

export type StlPreview = { ok: true; png: Uint8Array; mesh: StlMesh } | { ok: false; message: string };

/** A canvas to draw on; the document's own unless a caller hands one in. */
export type CanvasFactory = (width: number, height: number) => HTMLCanvasElement;

/** Reads an STL file and renders its PNG preview; a file that does not read is refused before drawing. */
export async function stlPreviewPng(bytes: Uint8Array, size = 512, canvasOf: CanvasFactory = documentCanvas): Promise<StlPreview> {
  const read = readStl(bytes);
  if (!read.ok) return { ok: false, message: read.message };
  const canvas = canvasOf(size, size);
  const context = canvas.getContext("2d");
  if (!context) return { ok: false, message: "The preview could not be drawn." };
  drawMesh(context, read.mesh, size, size);
  const url = canvas.toDataURL("image/png");
  const comma = url.indexOf(",");
  if (!url.startsWith("data:image/png;base64,") || comma < 0) return { ok: false, message: "The preview could not be drawn." };
  const binary = atob(url.slice(comma + 1));
  const png = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) png[i] = binary.charCodeAt(i);
  return { ok: true, png, mesh: read.mesh };
}
