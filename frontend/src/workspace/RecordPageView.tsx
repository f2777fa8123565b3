import { recordView, type PageViewProps } from "./pageViews";

/** A record page in the page list: the record it names, shown by its kind's view. */
export function RecordPageView({ page, databaseId, readOnly, local }: PageViewProps) {
  const settings = (page.settings ?? {}) as { object?: unknown; record?: unknown };
  const View = typeof settings.object === "string" ? recordView(settings.object) : undefined;
  if (!View || typeof settings.record !== "string" || settings.record === "") return <h2 className="m-0 p-6 font-medium">{page.name}</h2>;
  return <View key={`${settings.object}:${settings.record}`} databaseId={databaseId} id={settings.record} page={page} readOnly={readOnly} local={local} />;
}
