import { useEffect, useState } from "react";
import { DrawingCanvas } from "./DrawingCanvas";
import { SAVE_FAILED } from "./save";
import { emptyScene, sceneOfBytes, type Scene } from "./scene";

export const SCENE_UNREADABLE = "This drawing's scene could not be read, so it is not shown.";

export interface DrawingPanelProps {
  /** The stored scene's bytes; null for a drawing that has none yet or whose file is missing. */
  load(): Promise<Uint8Array | null>;
  /** Stores the scene; throws when it could not be stored. */
  save(scene: Scene): Promise<void>;
  /** Whether the drawing has a stored scene; a new one starts empty without reading anything. */
  stored: boolean;
  onClose(): void;
}

type Loaded = { state: "loading" } | { state: "refused" } | { state: "ready"; scene: Scene };

/** Opens a drawing's scene for editing: read and checked first, edited, then saved. */
export function DrawingPanel({ load, save, stored, onClose }: DrawingPanelProps) {
  const [loaded, setLoaded] = useState<Loaded>(stored ? { state: "loading" } : { state: "ready", scene: emptyScene() });
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!stored) return;
    let live = true;
    load()
      .then((bytes) => {
        const scene = bytes ? sceneOfBytes(bytes) : null;
        if (live) setLoaded(scene ? { state: "ready", scene } : { state: "refused" });
      })
      .catch((error) => {
        console.warn("[drawing] reading the scene failed", error);
        if (live) setLoaded({ state: "refused" });
      });
    return () => {
      live = false;
    };
    // The panel reads its scene once, when it opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (loaded.state === "loading") return <p aria-busy="true">Opening the drawing…</p>;
  if (loaded.state === "refused")
    return (
      <div>
        <p role="alert">{SCENE_UNREADABLE}</p>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    );
  return (
    <div>
      <DrawingCanvas
        scene={loaded.scene}
        saving={saving}
        onCancel={onClose}
        onSave={(scene) => {
          setSaving(true);
          setFailed(false);
          save(scene)
            .then(onClose)
            .catch((error) => {
              console.warn("[drawing] saving failed", error);
              setFailed(true);
              setSaving(false);
            });
        }}
      />
      {failed && <p role="alert">{SAVE_FAILED}</p>}
    </div>
  );
}
