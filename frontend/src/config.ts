import { invoke } from "./bridge";

/** The configuration every part of the front end is handed at start-up. */
export interface DesktopConfig {
  channel: string;
  convexUrl: string;
  convexSiteUrl: string;
  webAppOrigin: string;
  appsDomain: string;
  deepLinkScheme: string;
  updater: { enabled: boolean; endpoint: string | null };
  buildInfo: { version: string; commit: string | null };
  patentDocumentsBaseUrl: string;
  patentAttachmentsBaseUrl: string;
  docsOrigin: string;
  /** The development program's loopback pages the agents' browser may reach ("address:port"). */
  browserReach?: string[];
}

// Patent documents and their attachments are served from one host.
export const PATENT_DOCUMENTS_BASE_URL = "https://patents.zentrova.com";

/** `get_config` over the built-in patent-document defaults; rejects as the command does. */
export async function loadConfig(): Promise<DesktopConfig> {
  const fromShell = await invoke("get_config");
  const merged = {
    patentDocumentsBaseUrl: PATENT_DOCUMENTS_BASE_URL,
    patentAttachmentsBaseUrl: PATENT_DOCUMENTS_BASE_URL,
    ...fromShell,
  };
  return { ...merged, docsOrigin: merged.webAppOrigin };
}
