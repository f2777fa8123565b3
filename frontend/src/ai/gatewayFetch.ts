import { GATEWAY_PATHS, type WireProtocol } from "./catalogue";

export const GATEWAY_UNCONFIGURED = "Zentrova-hosted models are unavailable because the backend address is not configured.";
export const GATEWAY_UNSIGNED = "Your session expired, so the model request could not be signed. Reload and try again.";

/** "<backend site address>/<gateway path>" of a wire protocol. */
export function gatewayBaseUrl(siteUrl: string | null | undefined, wire: WireProtocol): string {
  if (!siteUrl) throw new Error(GATEWAY_UNCONFIGURED);
  return `${siteUrl.replace(/\/+$/, "")}/${GATEWAY_PATHS[wire]}`;
}

export interface GatewayOptions {
  siteUrl: string | null | undefined;
  wire: WireProtocol;
  /** A short-lived token of the signed-in user; null when none can be minted. */
  token: () => Promise<string | null | undefined>;
  database?: string;
  fetch?: typeof fetch;
}

// The gateway takes Gemini's model and operation as query parameters rather than in the path.
function geminiUrl(url: URL, base: string): string {
  const rest = url.href.slice(base.length).split("?")[0].replace(/^\/+/, "");
  const colon = rest.lastIndexOf(":");
  if (colon < 0) return url.href;
  const target = new URL(base);
  target.searchParams.set("model", rest.slice(0, colon).replace(/^models\//, ""));
  target.searchParams.set("op", rest.slice(colon + 1));
  const alt = url.searchParams.get("alt");
  if (alt !== null) target.searchParams.set("alt", alt);
  return target.href;
}

/** A fetch for the hosted providers: each request is signed for the cloud backend's model gateway. */
export function createGatewayFetch(options: GatewayOptions): typeof fetch {
  const base = gatewayBaseUrl(options.siteUrl, options.wire);
  const send = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  return async (input, init) => {
    const token = await options.token();
    if (!token) throw new Error(GATEWAY_UNSIGNED);
    const request = input instanceof Request ? input : null;
    const url = new URL(request ? request.url : String(input));
    const headers = new Headers(init?.headers ?? request?.headers);
    headers.set("content-type", "application/json");
    headers.set("authorization", `Bearer ${token}`);
    if (options.database) headers.set("x-zentrova-database", options.database);
    const target = options.wire === "gemini" ? geminiUrl(url, base) : url.href;
    return send(target, { ...init, method: init?.method ?? request?.method, headers, body: init?.body ?? request?.body });
  };
}
