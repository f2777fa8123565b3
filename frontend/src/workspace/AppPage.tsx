import { useEffect, useState } from "react";
import { useCloudQuery, useQueryCall } from "../local/hooks";
import { buildHeader, diagnosticLine, findingLine, hasReview, listedDiagnostics, NO_BUILD_LOG, readBuild, readReview, shownReview, type Build, type Review } from "./buildLog";
import type { PageViewProps } from "./pageViews";

/**
 * An app's own page code runs sandboxed: scripts and forms only, no same origin (so none of
 * the application's storage or bridge), no navigation of the window around it.
 */
export const APP_SANDBOX = "allow-scripts allow-forms";

const appOf = (page: PageViewProps["page"]) => {
  const app = page.settings?.app;
  const commit = page.settings?.commit;
  return { app: typeof app === "string" ? app : null, commit: typeof commit === "string" || typeof commit === "number" ? commit : undefined };
};

export function AppPage({ page }: PageViewProps) {
  const { app, commit } = appOf(page);
  const embed = useCloudQuery<{ url?: string } | null>("apps:getEmbedInfo", app ? { app, ...(commit !== undefined ? { commit } : {}) } : "skip");
  const [showLog, setShowLog] = useState(false);
  const url = typeof embed?.url === "string" && /^https:\/\//.test(embed.url) ? embed.url : null;
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100%" }}>
      <div style={{ padding: 8 }}>
        <button type="button" onClick={() => setShowLog((s) => !s)} disabled={!app}>
          Build log
        </button>
      </div>
      {showLog && app && <BuildLog app={app} commit={commit} />}
      {url ? <iframe title={page.name} src={url} sandbox={APP_SANDBOX} referrerPolicy="no-referrer" style={{ flex: 1, border: 0 }} /> : <h2 style={{ fontWeight: 500, padding: 24 }}>{page.name}</h2>}
    </div>
  );
}

/** The build of an app version and its review, all as text. */
export function BuildLog({ app, commit }: { app: string; commit?: string | number }) {
  const query = useQueryCall();
  const [state, setState] = useState<{ build: Build | null; review: Review | null } | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const build = readBuild(await query("commits:getBuild", commit !== undefined ? { app, commit } : { app }));
        const review = build && hasReview(build) && build.seq !== null ? readReview(await query("reviews:get", { app, commit: build.seq })) : null;
        if (live) setState({ build, review });
      } catch (error) {
        console.warn("[workspace] build log failed", error);
        if (live) setState({ build: null, review: null });
      }
    })();
    return () => {
      live = false;
    };
  }, [query, app, commit]);
  if (state === undefined) return <section aria-label="Build log" aria-busy="true" />;
  const { build, review } = state;
  if (!build) return <section aria-label="Build log">{NO_BUILD_LOG}</section>;
  const reviewShown = shownReview(review);
  const diagnostics = listedDiagnostics(build, reviewShown);
  return (
    <section aria-label="Build log" style={{ padding: 8 }}>
      <h3 style={{ fontWeight: 500 }}>{buildHeader(build)}</h3>
      {reviewShown && (
        <div>
          <h4>Review</h4>
          {review.summary && <p>{review.summary}</p>}
          <ul>
            {review.findings.map((f, i) => (
              <li key={i}>
                <div>{findingLine(f)}</div>
                <div>{f.explanation}</div>
              </li>
            ))}
          </ul>
        </div>
      )}
      {diagnostics.length > 0 && (
        <ul>
          {diagnostics.map((d, i) => (
            <li key={i} data-error={d.error || undefined} style={{ color: d.error ? "#c62828" : undefined }}>
              {diagnosticLine(d)}
            </li>
          ))}
        </ul>
      )}
      {build.log ? <pre style={{ whiteSpace: "pre-wrap" }}>{build.log}</pre> : diagnostics.length === 0 && <p>{NO_BUILD_LOG}</p>}
    </section>
  );
}
