import { Suspense } from "react";
import { Navigate, Outlet, useNavigate, type RouteObject } from "react-router";
import { AppFrame } from "./frame/AppFrame";
import { LibraryView } from "./library/LibraryView";
import { libraryUrl } from "./navigation/urls";
import { SettingsOverlay } from "./settings/SettingsOverlay";
import { onDemand } from "./startup/onDemand";
import { NotFoundView, RouteError } from "./startup/RouteError";
import { Loading } from "./ui";
import { useWindowKeyDown } from "./windowKeys";

// The window opens on the library, so only the library is in the start's script; every other view, with what
// it alone uses (editors, charts, PDF, recognition), comes from its own file when the user first goes there.

// The record routes show the record pages the workspace's view set installs, so both load together.
const recordRoutes = () => Promise.all([import("./navigation/RecordRoutes"), import("./workspace/views")]).then(([routes]) => routes);

const TrashView = onDemand(() => import("./library/TrashView"), (m) => m.TrashView);
const FinderView = onDemand(() => import("./library/FinderView"), (m) => m.FinderView);
const SearchScreen = onDemand(() => import("./search/SearchScreen"), (m) => m.SearchScreen);
const StartView = onDemand(() => import("./library/StartView"), (m) => m.StartView);
const AgentsPage = onDemand(() => import("./agents/windows/pages"), (m) => m.AgentsPage);
const AgentPage = onDemand(() => import("./agents/windows/pages"), (m) => m.AgentPage);
const BrowserPage = onDemand(() => import("./agents/browser/BrowserPage"), (m) => m.BrowserPage);
const PatentRoute = onDemand(recordRoutes, (m) => m.PatentRoute);
const MappingRoute = onDemand(recordRoutes, (m) => m.MappingRoute);
const PaperRoute = onDemand(recordRoutes, (m) => m.PaperRoute);
const StandardRoute = onDemand(recordRoutes, (m) => m.StandardRoute);
const ProductRoute = onDemand(recordRoutes, (m) => m.ProductRoute);
const NoteRoute = onDemand(() => import("./notes/NoteRoute"), (m) => m.NoteRoute);
const DatabaseWorkspace = onDemand(() => import("./workspace/WorkspaceView"), (m) => m.DatabaseWorkspace);

/** What the main pane shows while a view's code loads: nothing at first, the spinner if it takes a while. */
function ViewLoading() {
  return (
    <main data-page-window aria-busy="true" className="h-full">
      <Loading />
    </main>
  );
}

/** Alt+Left and Alt+Right move through the window's history, as in a browser. */
function useHistoryKeys() {
  const navigate = useNavigate();
  useWindowKeyDown((event) => {
    if (event.defaultPrevented || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    void navigate(event.key === "ArrowLeft" ? -1 : 1);
  });
}

function RootLayout() {
  useHistoryKeys();
  return (
    <>
      <AppFrame>
        <Suspense fallback={<ViewLoading />}>
          <Outlet />
        </Suspense>
      </AppFrame>
      <SettingsOverlay />
    </>
  );
}

/** One agent's controlled browser. */
function BrowserRoute() {
  return (
    <main data-page-window className="h-full">
      <BrowserPage />
    </main>
  );
}

/**
 * The window opens on the root, which the index route sends on to the library. Its address is the library's
 * before the router starts, so the first render draws the library itself: the redirect's navigation would be
 * rendered as a transition, which waits behind the first cloud answers and the frame's first paint.
 */
export function openOnLibrary(): void {
  const { pathname, search, hash } = window.location;
  if (pathname === "/") window.history.replaceState(window.history.state, "", `${libraryUrl()}${search}${hash}`);
}

/** The views' route table, in order; the first match wins. */
export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootLayout />,
    errorElement: <RouteError />,
    children: [
      { index: true, element: <Navigate to={libraryUrl()} replace /> },
      { path: "library", element: <LibraryView /> },
      { path: "trash", element: <TrashView /> },
      { path: "finder", element: <FinderView /> },
      { path: "search", element: <SearchScreen /> },
      { path: "start", element: <StartView /> },
      { path: "agents", element: <AgentsPage /> },
      { path: "agent/:agent", element: <AgentPage /> },
      { path: "browser/:browser", element: <BrowserRoute /> },
      { path: "patent/:patent", element: <PatentRoute /> },
      { path: "patent/:patent/mapping", element: <MappingRoute /> },
      { path: "paper/:paper", element: <PaperRoute /> },
      { path: "standard/:source/:key", element: <StandardRoute /> },
      { path: "product/:product", element: <ProductRoute /> },
      { path: "note/:note", element: <NoteRoute /> },
      { path: ":database", element: <DatabaseWorkspace /> },
      { path: "*", element: <NotFoundView /> },
    ],
  },
];
