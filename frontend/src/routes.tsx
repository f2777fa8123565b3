import { Navigate, Outlet, type RouteObject } from "react-router";
import { BrowserPage } from "./agents/browser/BrowserPage";
import { AppFrame } from "./frame/AppFrame";
import { AgentPage, AgentsPage } from "./agents/windows/pages";
import { FinderView } from "./library/FinderView";
import { LibraryView } from "./library/LibraryView";
import { StartView } from "./library/StartView";
import { TrashView } from "./library/TrashView";
import { NoteRoute } from "./notes/NoteRoute";
import { SearchScreen } from "./search/SearchScreen";
import { MappingRoute, PaperRoute, PatentRoute, ProductRoute, StandardRoute } from "./navigation/RecordRoutes";
import { SettingsOverlay } from "./settings/SettingsOverlay";
import { NotFoundView, RouteError } from "./startup/RouteError";
import { DatabaseWorkspace } from "./workspace/WorkspaceView";

function RootLayout() {
  return (
    <>
      <AppFrame>
        <Outlet />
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

/** The views' route table, in order; the first match wins. */
export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootLayout />,
    errorElement: <RouteError />,
    children: [
      { index: true, element: <Navigate to="/library" replace /> },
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
