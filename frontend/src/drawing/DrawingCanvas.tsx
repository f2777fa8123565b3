import { useEffect, useReducer, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { TOOLS, edit, startEditing, TEXT_SIZE } from "./edit";
import { drawScene, type Ink } from "./render";
import type { Point, Scene } from "./scene";

export interface DrawingCanvasProps {
  scene: Scene;
  /** Whether a save is under way. */
  saving?: boolean;
  onSave(scene: Scene): void;
  onCancel(): void;
}

/** The drawing editor: a canvas with pen, line, arrow, rectangle, ellipse, text, eraser and undo. */
export function DrawingCanvas({ scene, saving = false, onSave, onCancel }: DrawingCanvasProps) {
  const [state, dispatch] = useReducer(edit, scene, startEditing);
  const [typing, setTyping] = useState<{ at: Point; text: string } | null>(null);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const ink = canvas.current?.getContext("2d") as Ink | null | undefined;
    if (ink) drawScene(ink, state.scene, state.draft);
  }, [state.scene, state.draft]);

  // The canvas may be shown smaller than the scene; pointer positions are scaled back to scene units.
  const pointOf = (event: ReactPointerEvent<HTMLCanvasElement>): Point => {
    const box = event.currentTarget.getBoundingClientRect();
    const sx = box.width > 0 ? state.scene.width / box.width : 1;
    const sy = box.height > 0 ? state.scene.height / box.height : 1;
    return [Math.round((event.clientX - box.left) * sx), Math.round((event.clientY - box.top) * sy)];
  };
  const commitText = () => {
    if (typing) dispatch({ type: "text", at: typing.at, text: typing.text });
    setTyping(null);
  };

  return (
    <div role="group" aria-label="Drawing editor" onKeyDown={(e) => (e.ctrlKey || e.metaKey) && e.key === "z" && dispatch({ type: "undo" })}>
      <div role="toolbar" aria-label="Drawing tools" style={{ display: "flex", gap: 4, flexWrap: "wrap", marginBottom: 4 }}>
        {TOOLS.map(({ tool, label }) => (
          <button key={tool} type="button" aria-pressed={state.tool === tool} onClick={() => dispatch({ type: "tool", tool })}>
            {label}
          </button>
        ))}
        <button type="button" disabled={state.undo.length === 0} onClick={() => dispatch({ type: "undo" })}>
          Undo
        </button>
        <button type="button" disabled={saving} onClick={() => onSave(state.scene)}>
          {saving ? "Saving…" : "Save drawing"}
        </button>
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
      </div>
      <div style={{ position: "relative", maxWidth: "100%" }}>
        <canvas
          ref={canvas}
          aria-label="Drawing canvas"
          data-elements={state.scene.elements.length}
          width={state.scene.width}
          height={state.scene.height}
          style={{ maxWidth: "100%", border: "1px solid #ccc", touchAction: "none", cursor: state.tool === "text" ? "text" : "crosshair" }}
          onPointerDown={(e) => {
            if (typing) commitText();
            const at = pointOf(e);
            if (state.tool === "text") setTyping({ at, text: "" });
            else {
              e.currentTarget.setPointerCapture?.(e.pointerId);
              dispatch({ type: "down", at });
            }
          }}
          onPointerMove={(e) => state.start && dispatch({ type: "move", at: pointOf(e) })}
          onPointerUp={() => dispatch({ type: "up" })}
          onPointerCancel={() => dispatch({ type: "up" })}
        />
        {typing && (
          <textarea
            aria-label="Text"
            autoFocus
            value={typing.text}
            rows={1}
            style={{ position: "absolute", left: `${(typing.at[0] / state.scene.width) * 100}%`, top: `${(typing.at[1] / state.scene.height) * 100}%`, font: `${TEXT_SIZE}px sans-serif` }}
            onChange={(e) => setTyping({ ...typing, text: e.currentTarget.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey) {
                e.preventDefault();
                commitText();
              } else if (e.key === "Escape") setTyping(null);
            }}
            onBlur={commitText}
          />
        )}
      </div>
    </div>
  );
}
