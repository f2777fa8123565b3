// The office worker's side: one message in, one answer out. It runs the converter on outside bytes, so it holds
// no bridge and no state, and is ended by its host after the answer.

import type { WorkerScope } from "../graph/workerScope";
import { asBytes, toMarkdownBytes } from "../paperloom";

export interface OfficeRequest {
  bytes: Uint8Array;
  format: string;
  assets: boolean;
}

export type OfficeReply = { ok: true; markdown: string; assets: { mediaType: string; data: Uint8Array }[] } | { ok: false; error: string };

export async function answerOffice(request: unknown): Promise<OfficeReply> {
  const { bytes: given, format, assets } = (request ?? {}) as Partial<OfficeRequest>;
  const bytes = asBytes(given);
  if (!bytes || typeof format !== "string") return { ok: false, error: "Bad request" };
  const result = await toMarkdownBytes(bytes, format, { assets: assets !== false });
  return result.ok ? { ok: true, markdown: result.markdown, assets: result.assets } : { ok: false, error: result.error };
}

export function serveOffice(scope: WorkerScope): void {
  scope.addEventListener("message", (event) => {
    void answerOffice(event.data).then((reply) => {
      const transfer = reply.ok ? [...new Set(reply.assets.map((a) => a.data.buffer as ArrayBuffer))] : [];
      try {
        scope.postMessage(reply, transfer);
      } catch {
        scope.postMessage({ ok: false, error: "Answer could not be sent" });
      }
    });
  });
}
