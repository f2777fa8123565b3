// What a failure says to the user. Engines, the network stack and libraries speak in their own terms ("Load
// failed", "HTTP/2 stream 1 was not closed cleanly", "io: …"); the user gets a sentence of ours and the
// original goes to the log, where it helps.

interface Known {
  test: RegExp;
  text: string;
}

/** Raw texts we recognise, with what they mean to the user. */
const KNOWN: Known[] = [
  { test: /already exists on this device/i, text: "This database is already on this computer." },
  { test: /HTTP\/2 stream \d+ was not closed cleanly|stream was reset|Connection reset|Recv failure|transfer closed|partial file/i, text: "The download was cut off. Check the connection and try again." },
  { test: /could not resolve host|couldn't resolve|Couldn't connect|connection refused|timed out|SSL|certificate/i, text: "The server could not be reached. Check the connection and try again." },
  { test: /^(Load failed|Failed to fetch|NetworkError when attempting to fetch resource\.?|Network request failed)$/i, text: "The connection failed. Check the network and try again." },
];

/** Whether the failure is the network's: the far end was never reached or the answer was cut. */
export function isConnectionFailure(error: unknown): boolean {
  const raw = rawText(error).trim();
  return KNOWN.slice(1).some((k) => k.test.test(raw));
}

/** Marks of a text no person wrote for the user: a program's own words. */
const RAW = /\b(null|undefined|NaN|TypeError|ReferenceError|SyntaxError|evaluating|is not (a function|an object|defined)|errno|ENOENT|EACCES|stack)\b|^[a-z_]+: |^[a-z]/;

function rawText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}

/**
 * The failure as the user reads it: a known raw text becomes our sentence for it, a sentence of ours passes as it
 * is, and anything else becomes `fallback`. Whatever is not shown as it came is logged under `where`.
 */
export function failureText(error: unknown, fallback: string, where = "[app]"): string {
  const raw = rawText(error).trim();
  const known = KNOWN.find((k) => k.test.test(raw));
  const shown = known ? known.text : raw !== "" && !RAW.test(raw) ? raw : fallback;
  if (shown !== raw) console.warn(`${where} ${fallback}`, raw);
  return shown;
}
