import type { ComponentType } from "react";
import { Link, Navigate, useParams, useSearchParams } from "react-router";
import { useCloudQuery } from "../local/hooks";
import { usePlatform } from "../platform";
import { hasKindShape, standardIdFromPath } from "../records";
import { useSessionStatusStore } from "../session/status";
import { NotFoundView } from "../startup/RouteError";
import { TriangleAlert } from "lucide-react";
import { ErrorState, Loading } from "../ui";
import { usePatentDocument } from "./patentDocument";
import { databasePageUrl, keptParams, libraryUrl, trashUrl } from "./urls";

/** The record pages the record views fill in; until they do, a record shows its heading. */
export interface StandaloneViews {
  Patent: ComponentType<{ number: string; document: Record<string, unknown> }>;
  Paper: ComponentType<{ id: string }>;
  Standard: ComponentType<{ id: string }>;
}

function Heading({ text }: { text: string }) {
  return (
    <main data-page-window style={{ padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>{text}</h1>
    </main>
  );
}

const standalone: StandaloneViews = {
  Patent: ({ number, document }) => <Heading text={typeof document.title === "string" && document.title !== "" ? `${number}: ${document.title}` : number} />,
  Paper: ({ id }) => <Heading text={id} />,
  Standard: ({ id }) => <Heading text={id} />,
};

/** The record views install their standalone pages here. */
export function setStandaloneViews(views: Partial<StandaloneViews>): void {
  Object.assign(standalone, views);
}

function LoadFailed({ what }: { what: string }) {
  return (
    <main data-page-window className="flex h-full min-w-0 items-center justify-center overflow-auto">
      <ErrorState icon={<TriangleAlert />} title={what} onRetry={() => window.location.reload()} />
    </main>
  );
}

export function PatentRoute() {
  const { patent = "" } = useParams();
  const [search] = useSearchParams();
  const number = patent.toUpperCase();
  const db = search.get("db");
  const redirect = db !== null && db !== "" && !search.has("d");
  const valid = hasKindShape("patent", number);
  const loaded = usePatentDocument(usePlatform().config.patentDocumentsBaseUrl, redirect || !valid ? null : number, "[routes] patent document");
  if (!valid) return <NotFoundView />;
  if (redirect) return <Navigate replace to={databasePageUrl(db, { record: "patent", id: number }, keptParams(search))} />;
  if (loaded.state === "loading")
    return (
      <div aria-busy="true">
        <Loading label="Loading the patent…" />
      </div>
    );
  if (loaded.state === "failed") return <LoadFailed what="Failed to load patent" />;
  if (loaded.state === "missing") return <NotFoundView />;
  return <standalone.Patent number={number} document={loaded.record} />;
}

export function PaperRoute() {
  const { paper = "" } = useParams();
  const [search] = useSearchParams();
  const id = paper.replace(/^w/, "W");
  if (!hasKindShape("paper", id)) return <NotFoundView />;
  const db = search.get("db");
  if (db) return <Navigate replace to={databasePageUrl(db, { record: "paper", id }, keptParams(search))} />;
  return <standalone.Paper id={id} />;
}

export function StandardRoute() {
  const { source = "", key = "" } = useParams();
  const [search] = useSearchParams();
  const id = standardIdFromPath(source, key);
  if (id === null) return <NotFoundView />;
  const db = search.get("db");
  if (db) return <Navigate replace to={databasePageUrl(db, { record: "standard", id }, keptParams(search))} />;
  return <standalone.Standard id={id} />;
}

export function MappingRoute() {
  const { patent = "" } = useParams();
  const [search] = useSearchParams();
  const number = patent.toUpperCase();
  const db = search.get("db");
  const target = search.get("target");
  if (!db || !target || !hasKindShape("patent", number)) return <NotFoundView />;
  const extra = { claim: search.get("claim") ?? undefined, ...keptParams(search) };
  return <Navigate replace to={databasePageUrl(db, { mapping: number, target }, extra)} />;
}

export function ProductRoute() {
  const { product = "" } = useParams();
  const [search] = useSearchParams();
  const found = useCloudQuery<{ _id: string; database: string } | null>("products:get", product ? { product } : "skip");
  const signedIn = useSessionStatusStore((s) => s.status === "signedIn");
  if (found === undefined && product) return <div aria-busy="true" />;
  if (found && typeof found.database === "string")
    return <Navigate replace to={databasePageUrl(found.database, { record: "product", id: found._id ?? product }, keptParams(search))} />;
  return (
    <main role="alert" style={{ padding: 24 }}>
      <h1 style={{ fontWeight: 500 }}>Product not found</h1>
      <p>The product does not exist or is not available to this account.</p>
      {signedIn ? <Link to={libraryUrl()}>Go to library</Link> : <Link to="/">Go to home</Link>}
      {signedIn && <Link to={trashUrl()}>Open trash</Link>}
      <button type="button" onClick={() => window.location.reload()}>
        Refresh page
      </button>
    </main>
  );
}
