import { createRoot, type Root } from "react-dom/client";
import type { CloudClient } from "../cloud/client";
import { DocumentEditor } from "../documents/DocumentEditor";
import { LocalRouterProvider } from "../local/hooks";
import type { LocalRouter } from "../local/router";

/**
 * The development window's second editor of a note, for end-to-end tests of two clients
 * editing one document in the same page: it mounts beside the page in a root of its own,
 * over the page's router, as an independent client with its own client id.
 */
export function notesDevHooks(router: LocalRouter, cloud: CloudClient) {
  let root: Root | null = null;
  let host: HTMLElement | null = null;
  return {
    mount(database: string, id: string): void {
      host ??= document.body.appendChild(Object.assign(document.createElement("div"), { id: "second-editor" }));
      root ??= createRoot(host);
      root.render(
        <LocalRouterProvider router={router} cloud={cloud}>
          <DocumentEditor key={id} family="notes" id={id} database={database} kind="note" />
        </LocalRouterProvider>,
      );
    },
    unmount(): void {
      root?.unmount();
      host?.remove();
      root = null;
      host = null;
    },
  };
}
