import { useRef, useState, type ReactNode } from "react";
import { uploadHook, type UploadHook } from "../import/upload";
import { stlPreviewPng } from "./stl";

export type UploadKind = "image" | "file" | "stl";

const ACCEPT: Record<UploadKind, string> = { image: "image/*", file: "application/pdf,.pdf", stl: ".stl,model/stl" };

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

/** A hidden file input per use: `choose(kind)` opens it, and the chosen file goes to `onFile`. */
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
      onChange={(event) => {
        const file = event.currentTarget.files?.[0];
        event.currentTarget.value = "";
        if (file) onFile(chosen.current, file);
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
