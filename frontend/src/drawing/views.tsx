import type { Extensions } from "@tiptap/core";
import { NodeViewWrapper, type ReactNodeViewProps } from "@tiptap/react";
import { useState } from "react";
import type { CanvasFactory } from "../import/render";
import { isLocalId } from "../local/ids";
import { useCloudQuery, useLocalData } from "../local/hooks";
import { MoleculeFigure } from "../molecules/MoleculeFigure";
import type { InsertItem } from "../notes/InsertMenu";
import { Picture, withNodeViews, type NodeViews } from "../notes/media";
import { DrawingPanel } from "./DrawingPanel";
import { saveDrawing } from "./save";
import type { Scene } from "./scene";

export interface DescriptionViewOptions {
  /** Where drawing previews are drawn before they are encoded; the document's canvas by default. */
  createCanvas?: CanvasFactory;
}

const text = (v: unknown, fallback: string) => (typeof v === "string" && v.trim() !== "" ? v : fallback);
const keyOf = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

/** A stored file's bytes: from the media store for a database on this computer, else from the cloud's address. */
function useStoredBytes(database: string, key: string | null): () => Promise<Uint8Array | null> {
  const { router } = useLocalData();
  const local = isLocalId(database);
  const url = useCloudQuery<string | null>("images:getUrl", key && !local ? { key, database } : "skip");
  return async () => {
    if (!key) return null;
    if (local) return router.data.client.mediaGetBytes(database, key);
    if (!url) return null;
    const response = await fetch(url);
    if (!response.ok) throw new Error(`The scene could not be fetched: ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  };
}

function DrawingView({ node, editor, extension, updateAttributes }: ReactNodeViewProps) {
  const { database, createCanvas } = extension.options as { database: string } & DescriptionViewOptions;
  const sceneKey = keyOf(node.attrs.scene);
  const previewKey = keyOf(node.attrs.preview);
  const title = text(node.attrs.title, "Drawing");
  // A drawing just inserted opens for drawing at once.
  const [open, setOpen] = useState(sceneKey === null && editor.isEditable);
  const load = useStoredBytes(database, sceneKey);
  const save = async (scene: Scene) => {
    const saved = await saveDrawing(database, scene, title, { createCanvas });
    updateAttributes({ scene: saved.scene, preview: saved.preview, width: saved.width, title });
  };
  return (
    <NodeViewWrapper as="figure" data-type="drawing">
      {open ? (
        <div contentEditable={false}>
          <DrawingPanel load={load} save={save} stored={sceneKey !== null} onClose={() => setOpen(false)} />
        </div>
      ) : (
        <>
          {previewKey ? <Picture database={database} fileKey={previewKey} alt={title} mime="image/png" /> : <span>Empty drawing</span>}
          <figcaption>
            {title}{" "}
            {editor.isEditable && (
              <button type="button" contentEditable={false} onClick={() => setOpen(true)}>
                Edit drawing
              </button>
            )}
          </figcaption>
        </>
      )}
    </NodeViewWrapper>
  );
}

function MoleculeView({ node, editor, updateAttributes }: ReactNodeViewProps) {
  const smiles = typeof node.attrs.smiles === "string" ? node.attrs.smiles : "";
  const [editing, setEditing] = useState(smiles === "" && editor.isEditable);
  const [draft, setDraft] = useState(smiles);
  return (
    <NodeViewWrapper as="figure" data-type="molecule">
      {smiles !== "" && <MoleculeFigure smiles={smiles} />}
      {editing ? (
        <form
          contentEditable={false}
          onSubmit={(e) => {
            e.preventDefault();
            updateAttributes({ smiles: draft.trim() });
            setEditing(false);
          }}
        >
          <input aria-label="SMILES" autoFocus value={draft} onChange={(e) => setDraft(e.currentTarget.value)} onKeyDown={(e) => e.key === "Escape" && setEditing(false)} />
          <button type="submit" disabled={draft.trim() === ""}>
            Draw structure
          </button>
        </form>
      ) : (
        <figcaption>
          <code>{smiles}</code>{" "}
          {editor.isEditable && (
            <button type="button" contentEditable={false} onClick={() => (setDraft(smiles), setEditing(true))}>
              Edit SMILES
            </button>
          )}
        </figcaption>
      )}
    </NodeViewWrapper>
  );
}

const VIEWS: NodeViews = { drawing: DrawingView, molecule: MoleculeView };

/** The note extensions with drawings and structures drawn by their views; names and attributes unchanged. */
export function descriptionMediaViews(extensions: Extensions, database: string, options: DescriptionViewOptions = {}): Extensions {
  return withNodeViews(extensions, VIEWS, { database, ...options });
}

/** The insert-menu entries of a product description that add a drawing or a structure. */
export function descriptionInsertItems(): InsertItem[] {
  return [
    { section: "Media", label: "Drawing", run: (e) => void e.chain().focus().insertContent({ type: "drawing", attrs: { title: "Drawing" } }).run() },
    { section: "Media", label: "Chemical structure", run: (e) => void e.chain().focus().insertContent({ type: "molecule", attrs: { smiles: "" } }).run() },
  ];
}
