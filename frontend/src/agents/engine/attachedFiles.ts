// Which attached files a model takes, and the text that stands in for the others: a conversation may have
// been started on a model that read a PDF or a picture and go on with one that cannot.
import { parseSelection, providerById, type Attachment } from "../../ai/catalogue";
import { attachedText } from "../chat/convert";
import type { ChatMessage } from "./types";

/** What kind of attachment a media type is, in the providers' terms. */
export function attachmentKind(mediaType: string): Attachment {
  const type = mediaType.toLowerCase();
  if (type === "application/pdf") return "pdf";
  if (type.startsWith("image/")) return "image";
  if (type.startsWith("text/") || type === "application/json") return "text";
  return "files";
}

/** The media types the selection's provider takes as files; undefined for an unknown selection. */
export function acceptsOf(selection: string): ((mediaType: string) => boolean) | undefined {
  const provider = providerById(parseSelection(selection)?.provider ?? "");
  if (!provider) return undefined;
  return (mediaType) => provider.attachments.includes(attachmentKind(mediaType));
}

export const UNREADABLE = (name: string) => `[Attached file: ${name}. This model cannot read this kind of file, so only its name is given here.]`;

/**
 * The text of a message's attached files for a model that cannot take them: a PDF of a database on this
 * computer as its markdown, anything else by its name.
 */
export function attachmentsAsText(pdfMarkdown: (mediaKey: string) => Promise<string | null>): (m: ChatMessage) => Promise<string> {
  return async (m) => {
    const texts: string[] = [];
    for (const p of m.parts) {
      if (p.type !== "file") continue;
      const name = typeof p.filename === "string" && p.filename !== "" ? p.filename : "file";
      const key = typeof p.mediaKey === "string" ? p.mediaKey : undefined;
      const markdown = key && p.mediaType === "application/pdf" ? await pdfMarkdown(key).catch(() => null) : null;
      texts.push(markdown ? attachedText(name, markdown, true) : UNREADABLE(name));
    }
    return texts.join("\n\n");
  };
}
