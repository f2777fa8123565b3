import { NOT_PUBLIC } from "./constants";

// Tests that serve pages from their own loopback server turn this on; no
// setting or argument of the program reaches it.
let loopbackAllowed = false;

/** Lets agent-chosen addresses reach loopback hosts; for tests and the development window only. */
export function allowLoopbackForTests(on: boolean) {
  loopbackAllowed = on;
}

// The development program's own loopback pages, as "address:port" ("127.0.0.1:41234", "[::1]:8080"), which its
// back end lets through as well; empty in the program users run.
let reach = new Set<string>();

/** The pages of `--dev-browser-reach`, from the program's configuration. */
export function letBrowserReach(authorities: readonly string[]) {
  reach = new Set(authorities.map((a) => a.toLowerCase()));
}

/** Whether `address` with `port` is one of those pages; only an address literal can be, never a name. */
function reached(address: string, port: number): boolean {
  const host = address.toLowerCase();
  const literal = /^\d{1,3}(\.\d{1,3}){3}$/.test(host) || host.startsWith("[");
  return literal && reach.has(`${host}:${port}`);
}

const portOf = (url: URL): number => (url.port ? Number(url.port) : url.protocol === "https:" || url.protocol === "wss:" ? 443 : 80);

/** True for an address the agents' browser may not reach: a private host, unless it is one of the development pages. */
export function isPrivateUrl(url: URL): boolean {
  return isPrivateHost(url.hostname) && !reached(url.hostname, portOf(url));
}

function privateV4(host: string): boolean {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!m) return false;
  const [a, b] = [Number(m[1]), Number(m[2])];
  return a === 0 || a === 10 || a === 127 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 100 && b >= 64 && b <= 127);
}

function loopback(host: string): boolean {
  return host === "localhost" || host.endsWith(".localhost") || /^127\./.test(host) || host === "[::1]" || host === "::1";
}

/** True for hosts an agent may not aim the browser at: loopback, link-local or private literals and localhost names. */
export function isPrivateHost(hostname: string): boolean {
  const host = hostname.toLowerCase().replace(/\.$/, "");
  if (loopback(host)) return !loopbackAllowed;
  if (privateV4(host)) return true;
  const v6 = host.startsWith("[") ? host.slice(1, -1) : host;
  if (v6.includes(":")) {
    if (v6 === "::" || /^fe[89ab]/.test(v6) || /^f[cd]/.test(v6)) return true;
    const mapped = /^::ffff:(.+)$/.exec(v6);
    if (mapped) {
      const tail = mapped[1]!;
      if (privateV4(tail) || loopback(tail)) return true;
      const hex = /^([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(tail);
      if (hex) {
        const n = (parseInt(hex[1]!, 16) << 16) | parseInt(hex[2]!, 16);
        const dotted = [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join(".");
        return privateV4(dotted) || (/^127\./.test(dotted) && !loopbackAllowed);
      }
    }
  }
  return false;
}

/**
 * Checks an agent-chosen address: an error text for a scheme other than
 * http(s) or a private host, else none.
 */
export function addressFault(url: string, schemeText: string): string | undefined {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return schemeText;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return schemeText;
  if (isPrivateUrl(parsed)) return NOT_PUBLIC;
  return undefined;
}

/** The remote address a response came from ("1.2.3.4" or "[::1]") and its port, checked the same way. */
export function isPrivateRemote(ip: string | undefined, port?: number): boolean {
  if (!ip) return false;
  const host = ip.includes(":") && !ip.startsWith("[") ? `[${ip}]` : ip;
  return isPrivateHost(host) && !(port !== undefined && reached(host, port));
}
