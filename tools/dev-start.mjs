// What the development start hands the program, kept in one place for tools/dev-start.sh and for the end-to-end
// sessions that start the program the way it does: the addresses that point the program at the loopback cloud
// stub, the environment around it, and the first-run answers as key-value defaults.
//
//   node tools/dev-start.mjs env <stub url>   the environment, as lines of `export NAME='value'`
//   node tools/dev-start.mjs args             the program's arguments, each ended by a NUL byte
import { fileURLToPath, pathToFileURL } from "node:url";

/** The stub program the development start runs: the loopback cloud with its made-up patent corpus. */
export const STUB_PROGRAM = fileURLToPath(new URL("./cloud-stub/main.mjs", import.meta.url));

/** The program's environment beside a stub at `stubUrl`. */
export function devEnvironment(stubUrl) {
  return {
    ZENTROVA_DESKTOP_CONVEX_URL: stubUrl,
    ZENTROVA_DESKTOP_CONVEX_SITE_URL: stubUrl,
    ZENTROVA_DESKTOP_WEB_ORIGIN: stubUrl,
    ZENTROVA_DESKTOP_APPS_DOMAIN: "127.0.0.1",
    ZENTROVA_DESKTOP_PATENT_DOCUMENTS_URL: `${stubUrl}/documents`,
    // No accessibility bus: it would outlive the session.
    NO_AT_BRIDGE: "1",
  };
}

/** The first-run questions answered: no own models asked about, and data kept on this computer. */
export const DEV_KV_DEFAULTS = { aiConfig: { answered: true }, localStorageModeChoice: true };

/** The program's arguments that set `defaults` as its development key-value defaults. */
export const kvDefaultArgs = (defaults) => Object.entries(defaults).flatMap(([key, value]) => ["--dev-kv-default", `${key}=${JSON.stringify(value)}`]);

const shellQuoted = (text) => `'${String(text).replaceAll("'", `'\\''`)}'`;

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [what, stubUrl] = process.argv.slice(2);
  if (what === "env" && stubUrl) {
    for (const [name, value] of Object.entries(devEnvironment(stubUrl))) console.log(`export ${name}=${shellQuoted(value)}`);
  } else if (what === "args") {
    process.stdout.write(kvDefaultArgs(DEV_KV_DEFAULTS).map((arg) => `${arg}\0`).join(""));
  } else {
    console.error("usage: node tools/dev-start.mjs env <stub url> | args");
    process.exit(2);
  }
}
