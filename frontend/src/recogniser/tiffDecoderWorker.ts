// The TIFF decoder worker's side: one request at a time from its pool, answered by the page's own decoding code.
import type { WorkerScope } from "../graph/workerScope";
import { answerTiff, platformDecodeDeps, type DecodeDeps, type TiffRequest } from "./tiffDecode";

export function serveTiffDecoder(scope: WorkerScope, deps: DecodeDeps = platformDecodeDeps): void {
  scope.addEventListener("message", (event) => {
    const request = event.data as TiffRequest;
    void answerTiff(request, deps).then((answer) => {
      try {
        scope.postMessage(answer);
      } catch {
        scope.postMessage({ id: request.id, ok: false, error: "Answer could not be sent" });
      }
    });
  });
}
