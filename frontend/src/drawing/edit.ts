// What the drawing editor does with the pointer, as a pure reducer over the scene, so that each tool and
// undo are checked without a canvas.
import { elementAt } from "./render";
import { INK, MAX_ELEMENTS, type DrawElement, type Point, type Scene } from "./scene";

export type Tool = "pen" | "line" | "arrow" | "rectangle" | "ellipse" | "text" | "eraser";

export const TOOLS: readonly { tool: Tool; label: string }[] = [
  { tool: "pen", label: "Pen" },
  { tool: "line", label: "Line" },
  { tool: "arrow", label: "Arrow" },
  { tool: "rectangle", label: "Rectangle" },
  { tool: "ellipse", label: "Ellipse" },
  { tool: "text", label: "Text" },
  { tool: "eraser", label: "Eraser" },
];

export const STROKE = 2;
export const TEXT_SIZE = 18;
const ERASER_RADIUS = 6;

export interface EditState {
  scene: Scene;
  tool: Tool;
  /** Earlier element lists, the latest last. */
  undo: DrawElement[][];
  /** The element the pointer is drawing. */
  draft: DrawElement | null;
  /** Where the pointer went down. */
  start: Point | null;
  /** Whether the eraser has removed anything in the current stroke. */
  erased: boolean;
}

export type EditAction =
  | { type: "tool"; tool: Tool }
  | { type: "down"; at: Point }
  | { type: "move"; at: Point }
  | { type: "up" }
  | { type: "text"; at: Point; text: string }
  | { type: "undo" };

export const startEditing = (scene: Scene): EditState => ({ scene, tool: "pen", undo: [], draft: null, start: null, erased: false });

function shaped(tool: Tool, from: Point, to: Point): DrawElement | null {
  switch (tool) {
    case "line":
    case "arrow":
      return { kind: tool, color: INK, stroke: STROKE, from, to };
    case "rectangle":
    case "ellipse":
      return { kind: tool, color: INK, stroke: STROKE, x: Math.min(from[0], to[0]), y: Math.min(from[1], to[1]), w: Math.abs(to[0] - from[0]), h: Math.abs(to[1] - from[1]) };
    default:
      return null;
  }
}

// A drag of no length leaves nothing for the shape tools.
const hasSize = (e: DrawElement) =>
  e.kind === "line" || e.kind === "arrow" ? e.from[0] !== e.to[0] || e.from[1] !== e.to[1] : e.kind === "rectangle" || e.kind === "ellipse" ? e.w > 0 && e.h > 0 : true;

function add(state: EditState, element: DrawElement): EditState {
  // A scene the editor saves must read back, so it never grows past what a file may hold.
  if (state.scene.elements.length >= MAX_ELEMENTS) return { ...state, draft: null, start: null };
  return { ...state, draft: null, start: null, undo: [...state.undo, state.scene.elements], scene: { ...state.scene, elements: [...state.scene.elements, element] } };
}

function erase(state: EditState, at: Point): EditState {
  const hit = elementAt(state.scene, at, ERASER_RADIUS);
  if (hit < 0) return state;
  const elements = state.scene.elements.filter((_, i) => i !== hit);
  // One stroke of the eraser is one step to undo, however much it takes away.
  const undo = state.erased ? state.undo : [...state.undo, state.scene.elements];
  return { ...state, erased: true, undo, scene: { ...state.scene, elements } };
}

export function edit(state: EditState, action: EditAction): EditState {
  switch (action.type) {
    case "tool":
      return { ...state, tool: action.tool, draft: null, start: null };
    case "down":
      if (state.tool === "eraser") return erase({ ...state, start: action.at, erased: false }, action.at);
      if (state.tool === "text") return state;
      if (state.tool === "pen") return { ...state, start: action.at, draft: { kind: "pen", color: INK, stroke: STROKE, points: [action.at] } };
      return { ...state, start: action.at, draft: shaped(state.tool, action.at, action.at) };
    case "move": {
      if (!state.start) return state;
      if (state.tool === "eraser") return erase(state, action.at);
      if (state.draft?.kind === "pen") {
        const last = state.draft.points[state.draft.points.length - 1];
        if (Math.hypot(action.at[0] - last[0], action.at[1] - last[1]) < 1) return state;
        return { ...state, draft: { ...state.draft, points: [...state.draft.points, action.at] } };
      }
      return { ...state, draft: shaped(state.tool, state.start, action.at) };
    }
    case "up":
      if (state.draft && hasSize(state.draft)) return add(state, state.draft);
      return { ...state, draft: null, start: null, erased: false };
    case "text":
      return action.text.trim() === ""
        ? state
        : // The point is where the text box was opened: its top left, so the baseline sits one size lower.
        add(state, { kind: "text", color: INK, x: action.at[0], y: action.at[1] + TEXT_SIZE, size: TEXT_SIZE, text: action.text });
    case "undo": {
      if (state.undo.length === 0) return state;
      const elements = state.undo[state.undo.length - 1];
      return { ...state, draft: null, start: null, undo: state.undo.slice(0, -1), scene: { ...state.scene, elements } };
    }
  }
}
