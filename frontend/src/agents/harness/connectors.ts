/** An outside MCP server a harness session talks to beside the application's own. */
export interface ExtraServer {
  slug: string;
  url: string;
  headers: Record<string, string>;
}

/** A connector chosen for the conversation, enabled, with tools and allowed by policy; its headers may need a token call. */
export interface ConnectorSource {
  slug: string;
  url: string;
  headers: () => Promise<Record<string, string>>;
}

/**
 * The sources of the conversation's connectors, installed by the connectors
 * module (none until it is); the harness reads them only here.
 */
export let connectorSources: (connectors: readonly string[]) => Promise<ConnectorSource[]> = async () => [];

/** Replaces the source of connectors (the connectors module and tests). */
export function setConnectorSources(sources: typeof connectorSources): void {
  connectorSources = sources;
}

/** The extra servers; a connector whose headers fail is left out and logged. */
export async function extraServers(sources: readonly ConnectorSource[], log: (text: string) => void = (t) => console.warn(t)): Promise<ExtraServer[]> {
  const out: ExtraServer[] = [];
  for (const source of sources) {
    try {
      out.push({ slug: source.slug, url: source.url, headers: await source.headers() });
    } catch {
      log(`[connectors] skipped ${source.slug} for the harness`);
    }
  }
  return out;
}
