import { Navigate, Outlet, type RouteObject } from "react-router";
import { SettingsOverlay } from "./settings/SettingsOverlay";
import { NotFoundView, RouteError } from "./startup/RouteError";

function RootLayout() {
  return (
    <>
      <Outlet />
      <SettingsOverlay />
    </>
  );
}

function LibraryView() {
  return (
    <main data-page-window style={{ padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>Library</h1>
    </main>
  );
}

/** The views' route table; the views themselves fill in their routes. */
export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootLayout />,
    errorElement: <RouteError />,
    children: [
      { index: true, element: <Navigate to="/library" replace /> },
      { path: "library", element: <LibraryView /> },
      { path: "*", element: <NotFoundView /> },
    ],
  },
];
