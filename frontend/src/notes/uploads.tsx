import type { Editor, JSONContent } from "@tiptap/core";
import { Selection } from "@tiptap/pm/state";
import { useRef, useState, type ReactNode } from "react";
import { OFFICE_ACCEPT } from "../import/office";
import { uploadHook, type UploadHook } from "../import/upload";
import { stlPreviewPng } from "./stl";

export type UploadKind = "image" | "file" | "stl";

// A file is anything the import reads into text: PDF files and the office documents.
const ACCEPT: Record<UploadKind, string> = { image: "image/*", file: `application/pdf,.pdf,${OFFICE_ACCEPT}`, stl: ".stl,model/stl" };

/** The insert-menu entries that upload, with the kind each takes. */
export const UPLOAD_ITEMS: readonly { kind: UploadKind; label: string }[] = [
  { kind: "image", label: "Upload an image" },
  { kind: "file", label: "Upload a file" },
  { kind: "stl", label: "Upload an STL model" },
];

/** What a note logs when an upload of a kind fails. */
export const UPLOAD_FAILURE_LOG: Record<UploadKind, string> = { image: "Image upload failed:", file: "PDF upload failed:", stl: "3D model upload failed:" };

export interface Uploaded {
  key: string;
  url: string;
  size: number;
  name: string;
  mime: string;
  /** An STL model's PNG picture, stored beside it. */
  preview?: { key: string; url: string };
}

/** A chosen file's bytes (read through a FileReader where a Blob cannot answer them itself). */
export function fileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

/** Stores a chosen file in the database; an STL model that does not read is refused before anything is stored. */
export async function uploadMedia(database: string, kind: UploadKind, file: File, upload: UploadHook = uploadHook()): Promise<Uploaded> {
  const bytes = await fileBytes(file);
  const mime = kind === "stl" ? "model/stl" : file.type;
  if (kind !== "stl") {
    const stored = await upload(database, { name: file.name, type: mime, bytes });
    return { ...stored, name: file.name, mime };
  }
  const preview = await stlPreviewPng(bytes);
  if (!preview.ok) throw new Error(preview.message);
  const stored = await upload(database, { name: file.name, type: mime, bytes });
  const picture = await upload(database, { name: `${file.name}.png`, type: "image/png", bytes: preview.png });
  return { ...stored, name: file.name, mime, preview: { key: picture.key, url: picture.url } };
}

/**
 * Puts a block at the caret, never over what is selected: after an inserted file the editor selects that file, and
 * inserting the next over the selection would take the first one out of the note. The caret ends after the block.
 */
export function insertAtCaret(editor: Editor, node: JSONContent): void {
  const at = editor.state.selection.to;
  editor
    .chain()
    .focus()
    .insertContentAt(at, node)
    .command(({ tr }) => {
      // Where the inserted block ends: the end of what the insertion's last step put in. A caret at the end of a
      // paragraph's text puts the block after that paragraph, past the caret, so the caret's own position mapped
      // through the insertion would stay in front of the block, and the next upload would land before this one.
      let end = tr.mapping.map(at, 1);
      tr.steps.at(-1)?.getMap().forEach((_from, _to, _start, stepEnd) => (end = stepEnd));
      tr.setSelection(Selection.near(tr.doc.resolve(end), 1));
      return true;
    })
    .run();
}

/** A hidden file input per use: `choose(kind)` opens it, and each chosen file goes to `onFile`, in order. */
export function useFileChooser(onFile: (kind: UploadKind, file: File) => void): { choose(kind: UploadKind): void; input: ReactNode } {
  const ref = useRef<HTMLInputElement>(null);
  const chosen = useRef<UploadKind>("image");
  const [kind, setKind] = useState<UploadKind>("image");
  const input = (
    <input
      ref={ref}
      type="file"
      hidden
      data-testid="upload-input"
      accept={ACCEPT[kind]}
      multiple={kind !== "stl"}
      onChange={(event) => {
        const files = [...(event.currentTarget.files ?? [])];
        event.currentTarget.value = "";
        for (const file of files) onFile(chosen.current, file);
      }}
    />
  );
  return {
    input,
    choose: (next) => {
      chosen.current = next;
      setKind(next);
      // The accept list changes with the kind before the dialog opens.
      queueMicrotask(() => ref.current?.click());
    },
  };
}
