import { useRouteError } from "react-router";
import { forwardWebviewError } from "../errorForwarding";
import { DesktopNotFoundError, DesktopRedirectError } from "../platform/errors";

export function NotFoundView() {
  return (
    <main style={{ padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>Page not found</h1>
    </main>
  );
}

/** A route's error: redirects render nothing, not-found its view, anything else is logged and offered a reload. */
export function RouteError() {
  const error = useRouteError();
  if (error instanceof DesktopRedirectError) return null;
  if (error instanceof DesktopNotFoundError) return <NotFoundView />;
  forwardWebviewError("route", error);
  return (
    <main role="alert" style={{ padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>Something went wrong</h1>
      <button onClick={() => window.location.reload()}>Try again</button>
    </main>
  );
}
