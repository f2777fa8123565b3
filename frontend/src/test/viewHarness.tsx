import { render } from "@testing-library/react";
import { createMemoryRouter, RouterProvider, type RouteObject } from "react-router";
import type { FakeCloud } from "../cloud/fake";
import type { DesktopConfig } from "../config";
import { LocalRouterProvider } from "../local/hooks";
import { installLibraryActions } from "../local/libraryActions";
import { LocalData } from "../local/localData";
import { OperationHistory } from "../local/history/operationHistory";
import { LocalRouter } from "../local/router";
import { LocalStoreClient } from "../local/storeClient";
import type { LocalWriteOptions } from "../local/writes";
import { NotifierProvider, type Notice, type Notifier } from "../notify";
import { createDesktopPlatform, PlatformProvider } from "../platform";
import { routes } from "../routes";
import { testConfig } from "./fakeBridge";

export interface RecordedNotice extends Notice {
  level: "show" | "error";
}

/** A notifier that keeps what it was told; `notices.at(-1)` is the latest. */
export function recordingNotifier(): Notifier & { notices: RecordedNotice[]; titles(): string[] } {
  const notices: RecordedNotice[] = [];
  return {
    notices,
    titles: () => notices.map((n) => n.title),
    show: (notice) => void notices.push({ ...notice, level: "show" }),
    error: (notice) => void notices.push({ ...notice, level: "error" }),
  };
}

export const VIEW_CONFIG: DesktopConfig = {
  ...testConfig(),
  patentDocumentsBaseUrl: "https://documents.test/patents",
  patentAttachmentsBaseUrl: "https://documents.test/attachments",
  docsOrigin: "https://docs.test",
};

/**
 * Renders the route table at `path` over a cloud and the local data layer on
 * the fake store (install it first): the real platform on the fake bridge,
 * the library actions, and a recording notifier.
 */
export async function renderViews(path: string, cloud: FakeCloud, options: { routes?: RouteObject[]; write?: LocalWriteOptions } = {}) {
  const data = new LocalData(new LocalStoreClient());
  data.history = new OperationHistory(data);
  const local = new LocalRouter(data, { write: options.write });
  local.attachCloud(cloud);
  await data.start();
  const router = createMemoryRouter(options.routes ?? routes, { initialEntries: [path] });
  const platform = createDesktopPlatform(VIEW_CONFIG, router);
  installLibraryActions(platform, data);
  const notifier = recordingNotifier();
  render(
    <PlatformProvider platform={platform}>
      <NotifierProvider value={notifier}>
        <LocalRouterProvider router={local} cloud={cloud}>
          <RouterProvider router={router} />
        </LocalRouterProvider>
      </NotifierProvider>
    </PlatformProvider>,
  );
  const location = () => `${router.state.location.pathname}${router.state.location.search}`;
  return { router, location, notifier, data, local, stop: () => data.stop() };
}
