import { useEffect } from "react";
import { create } from "zustand";

/** What the open page tells an agent the user is looking at, e.g. {kind "patent", database, patent, held, cite}. */
export type PageContext = { kind: string } & Record<string, unknown>;

export const usePageContextStore = create<{ context: PageContext | null }>(() => ({ context: null }));

/** The context of the page shown now, or null. */
export const currentPageContext = (): PageContext | null => usePageContextStore.getState().context;

/**
 * Publishes a page's context while it is shown; the latest page to publish wins and its
 * leaving clears only its own context.
 */
export function usePublishPageContext(context: PageContext | null): void {
  const key = context === null ? "" : JSON.stringify(context);
  useEffect(() => {
    if (key === "") return;
    const published = JSON.parse(key) as PageContext;
    usePageContextStore.setState({ context: published });
    return () => {
      if (usePageContextStore.getState().context === published) usePageContextStore.setState({ context: null });
    };
  }, [key]);
}
