// A WebDriver session on the development program: WebKitWebDriver on a free
// loopback port, the program launched by it with --automation, and the cloud
// stub the program's four addresses point at.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:net";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Builder, By, until } from "selenium-webdriver";
import { startCloudStub } from "../../../tools/cloud-stub/stub.mjs";
import { devEnvironment, kvDefaultArgs, STUB_PROGRAM } from "../../../tools/dev-start.mjs";

/**
 * How long a wait for what a test expects (an element, a state, the driver) goes on before it is called a hang.
 * Waits end on the condition itself; this only bounds one that would never end, so it is long enough that a slow,
 * busy machine never reaches it while things go right.
 */
export const HANG_MS = 120_000;

// The name the program's automation session reports; WebKitWebDriver
// refuses a session whose browserName differs.
export const BROWSER_NAME = "Zentrova";
const APP_IDENTIFIER = "com.zentrova.desktop";

export const program = process.env.ZENTROVA_DESKTOP_DEV_BIN ?? "";
export const driverProgram = process.env.ZENTROVA_WEBDRIVER ?? "WebKitWebDriver";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function childrenOf(pid) {
  const dir = `/proc/${pid}/task`;
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((task) =>
    readFileSync(`${dir}/${task}/children`, "utf8")
      .split(" ")
      .filter(Boolean)
      .map(Number),
  );
}

// A process that has exited but is not yet reaped counts as ended.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

async function waitForDriver(url, child, log) {
  const deadline = Date.now() + HANG_MS;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      // What it said last, a port it could not take among it, is read in full once its output has closed.
      if (!child.stderr.closed) await new Promise((r) => child.stderr.once("close", r));
      throw new Error(`WebKitWebDriver exited: ${log()}`);
    }
    try {
      const r = await fetch(`${url}/status`);
      if (r.ok && (await r.json()).value?.ready) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not answer at ${url}: ${log()}`);
}

/** Whether a copy of the program holds its single-instance name on this run's session bus. */
function singleInstanceOwned() {
  const r = spawnSync(
    "gdbus",
    ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", `${APP_IDENTIFIER}.SingleInstance`],
    { encoding: "utf8" },
  );
  if (r.status !== 0) throw new Error(`gdbus could not ask the session bus: ${r.stderr}`);
  return r.stdout.includes("true");
}

/**
 * The stub program of the development start, run as tools/dev-start.sh runs it: its own process with the made-up
 * corpus, listening once it prints "listening <port>". Answers what `openSession({ stub })` takes; `close()` ends it.
 */
export async function startDevStub() {
  const child = spawn("setpriv", ["--pdeathsig", "KILL", process.execPath, STUB_PROGRAM], { stdio: ["ignore", "pipe", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const port = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`the stub did not start: ${errors}`)), HANG_MS);
    child.stdout.on("data", (d) => {
      out += d;
      const heard = /^listening (\d+)$/m.exec(out);
      if (heard) {
        clearTimeout(timer);
        resolve(Number(heard[1]));
      }
    });
    void exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`the stub ended with ${code} before listening: ${errors}`));
    });
  });
  return {
    url: `http://127.0.0.1:${port}`,
    close: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/** Saves what the window shows as `<name>.png` into the run's screenshot folder (ZENTROVA_E2E_SCREENSHOTS). */
export async function screenshot(driver, name) {
  const folder = process.env.ZENTROVA_E2E_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  // Once what animates to an end (a dialog popping in, a toast) has got there, and two frames later, so that what
  // changed last is painted before the picture; spinners and other endless animations are not waited for.
  await eventually(
    () => driver.executeScript(`return document.getAnimations().every((a) => a.playState !== "running" || !Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity));`),
    "the screen's animations to settle",
  );
  await twoFrames(driver);
  writeFileSync(join(folder, `${name}.png`), Buffer.from(await driver.takeScreenshot(), "base64"));
}

/** Switches the theme as the account menu does (next-themes hears its storage key) and waits for the page. */
export async function theme(driver, name) {
  await driver.executeScript(
    `localStorage.setItem("theme", arguments[0]);
     window.dispatchEvent(new StorageEvent("storage", { key: "theme", newValue: arguments[0] }));`,
    name,
  );
  await eventually(() => driver.executeScript("return document.documentElement.classList.contains(arguments[0]);", name), `the ${name} theme`);
}

/** Saves the screen in the light and the dark theme, as `<name>-light` and `<name>-dark`, and leaves it light. */
export async function screenshotThemes(driver, name) {
  for (const t of ["dark", "light"]) {
    await theme(driver, t);
    await screenshot(driver, `${name}-${t}`);
  }
}

/** The first-run questions count as answered unless a test asks them itself. */
const ANSWERED_SETUP = { aiConfig: { answered: true } };

/**
 * Starts the stub (unless `withStub` is false, or `stub` hands over one the
 * caller keeps and closes), the driver and a session; the program gets
 * `kvDefaults` as its development key-value defaults and `args` after
 * --automation, and the driver's environment. `binary` is what the driver
 * launches (the development program unless a test starts it another way).
 */
export async function openSession({ withStub = true, stub: given = null, args = [], kvDefaults = ANSWERED_SETUP, binary = program } = {}) {
  const defaults = kvDefaultArgs(kvDefaults);
  const stub = given ?? (withStub ? await startCloudStub() : null);
  // The development start's environment around the stub (tools/dev-start.mjs).
  const childEnv = { ...process.env, ...(stub ? devEnvironment(stub.url) : {}) };
  const closeStub = async () => {
    if (stub && !given) await stub.close();
  };
  // The driver's port is free when picked and bound a moment later, and so is the port the driver picks for the
  // program's inspector; another run on this machine may take either in between, and the driver then ends at
  // once or the program never opens its session. That start is made again, on ports picked anew.
  for (let attempt = 1; ; attempt++) {
    try {
      const started = await startDriver(childEnv, { binary, args: ["--automation", ...defaults, ...args] });
      return {
        driver: started.driver,
        stub,
        env: childEnv,
        close: async () => {
          await started.close();
          await closeStub();
        },
        output: started.output,
      };
    } catch (error) {
      if (error.portTaken && attempt < 3) continue;
      await closeStub();
      throw error;
    }
  }
}

const PORT_TAKEN = /Failed to start remote inspector server on [^:]+:\d+: .*Address already in use|Unable to listen for HTTP server at host/;

/** The driver on a free loopback port and its session on the program; rejects once either fails. */
async function startDriver(childEnv, browserOptions) {
  const port = await freePort();
  let output = "";
  let portTaken = () => {};
  // The driver dies with this process however it ends: it would otherwise
  // keep the port and the program it launched.
  const child = spawn("setpriv", ["--pdeathsig", "KILL", driverProgram, `--port=${port}`, "--host=127.0.0.1"], {
    env: childEnv,
    stdio: ["ignore", "pipe", "pipe"],
  });
  const take = (d) => {
    output += d;
    if (PORT_TAKEN.test(output)) portTaken();
  };
  child.stdout.on("data", take);
  child.stderr.on("data", take);
  const url = `http://127.0.0.1:${port}`;
  const close = async (driver) => {
    // The driver ends its session but leaves the program it launched
    // running; the next session's program would hand over to it.
    const launched = childrenOf(child.pid);
    if (driver) await driver.quit().catch(() => {});
    const more = childrenOf(child.pid);
    for (const pid of [...launched, ...more]) {
      try {
        process.kill(pid, "SIGTERM");
      } catch {
        // already gone
      }
    }
    if (child.exitCode === null) {
      const ended = new Promise((r) => child.once("exit", r));
      child.kill("SIGTERM");
      await ended;
    }
    await eventually(() => [...launched, ...more].every((pid) => !running(pid)), "the program to end");
    // An ended process may still hold its single-instance name until the bus has read its end; the next
    // session's program would hand its start over to it and never open its window.
    await eventually(() => !singleInstanceOwned(), "the program's single-instance name to be free");
  };
  let driver;
  try {
    await waitForDriver(url, child, () => output);
    // The driver answers once the program it launched has opened its automation session; a program that
    // never does would leave the session waiting without a word.
    let timer;
    const failed = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error("the program's automation session never opened")), HANG_MS);
      portTaken = () => reject(Object.assign(new Error("the driver's or the program's inspector port was taken"), { portTaken: true }));
    });
    const built = new Builder()
      .usingServer(url)
      .withCapabilities({ browserName: BROWSER_NAME, "webkitgtk:browserOptions": browserOptions })
      .build();
    driver = await Promise.race([built, failed]).finally(() => clearTimeout(timer));
    searchAgainWhenStale(driver);
  } catch (e) {
    await close(driver);
    throw Object.assign(new Error(`${e.message}\n${output}`), { portTaken: e.portTaken === true || PORT_TAKEN.test(output) });
  }
  return { driver, close: () => close(driver), output: () => output };
}

/**
 * WebKitWebDriver makes a handle for each node a search of the page found once the search is done; a node the page
 * removed in between (a list re-rendering) fails the whole search as stale, though what the caller asked for is
 * simply what the page holds now. A search of the whole page is therefore made again, which the waits built on it
 * (`until.elementLocated`, a `driver.wait` over `findElements`) need: a failed condition ends a wait at once.
 */
function searchAgainWhenStale(driver) {
  const search = driver.findElements.bind(driver);
  driver.findElements = async (locator) => {
    const deadline = Date.now() + HANG_MS;
    for (;;) {
      try {
        return await search(locator);
      } catch (error) {
        if (!isStale(error) || Date.now() > deadline) throw error;
      }
    }
  };
}

/** Whether `error` says the node a handle named has left the page (WebKitWebDriver may say it either way). */
export const isStale = (error) =>
  error?.name === "StaleElementReferenceError" || /Node with identifier .* was not found/.test(String(error?.message));

/** The page's own call into the shell, as the front end makes it. */
export function invoke(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ZENTROVA_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ value }), (error) => done({ error: String(error) }));`,
    command,
    args,
  );
}

export async function waitForText(driver, text, timeout = HANG_MS) {
  const xpath = `//*[contains(normalize-space(.), ${JSON.stringify(text)}) and not(*[contains(normalize-space(.), ${JSON.stringify(text)})])]`;
  return driver.wait(until.elementLocated(By.xpath(xpath)), timeout, `"${text}" never showed`);
}

/** Everything the program logged so far (its log folder under XDG_DATA_HOME). */
export function programLog() {
  const dir = join(process.env.XDG_DATA_HOME ?? "", APP_IDENTIFIER, "logs");
  if (!existsSync(dir)) return "";
  return readdirSync(dir)
    .map((f) => readFileSync(join(dir, f), "utf8"))
    .join("");
}

/** Waits until nothing `locator` finds is left on the page. */
export const gone = (driver, locator, what) =>
  showing(driver, () => eventually(async () => (await driver.findElements(locator)).length === 0, what));

/**
 * Waits until no dialog of `role` is left on the page. A closing dialog still covers it, and a click meant for the
 * page would land on the dialog and do nothing.
 */
export const dialogClosed = (driver, role = "alertdialog") => gone(driver, By.css(`[role="${role}"]`), `the ${role} to close`);

/**
 * Waits until the page has painted two more frames, so that what changed last is on the screen. A busy page can
 * lose the script's answer on its way back ("Could not parse script result"); the frames are then simply waited
 * for again.
 */
export async function twoFrames(driver) {
  await eventually(
    () => driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"),
    "two frames to be painted",
  );
}

/**
 * Polls `probe` until it holds; for what the program shows no event of. An
 * element that leaves the page while the probe looks at it (a toast closing)
 * only means "not yet", and so does a result the driver lost on its way back
 * from a busy page ("Could not parse script result"): the next look asks again.
 */
export async function eventually(probe, what, timeout = HANG_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const held = await Promise.resolve()
      .then(probe)
      .catch((error) => {
        if (isStale(error)) return false;
        if (/Could not parse script result/.test(String(error?.message))) return false;
        throw error;
      });
    if (held) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/**
 * What a click at the middle of the element would land on, two frames from now: a closed dialog's overlay or
 * panel left on the page would take it.
 */
export const clickLandsOn = (driver, element) =>
  driver.executeAsyncScript(
    `const [element, done] = arguments;
     requestAnimationFrame(() => requestAnimationFrame(() => {
       const box = element.getBoundingClientRect();
       const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
       done(element.contains(hit) ? "the element" : hit ? hit.outerHTML.slice(0, 200) : "nothing");
     }));`,
    element,
  );

/**
 * Holds the toasts where they are, as a user's pointer over them does: the pointer rests on the newest one, so
 * their timers stop while the test looks at the rest of the window before it answers a toast. A busy machine can
 * take longer between two driver calls than a toast stays.
 */
export async function holdToasts(driver) {
  const toast = await driver.wait(until.elementLocated(By.css("[data-sonner-toast]")), HANG_MS, "a toast");
  await driver.actions().move({ origin: toast }).perform();
}

/**
 * Clicks the action `label` of a toast once, the moment the toast shows it: a toast appears where it stays, so
 * a click while it is still coming in takes effect as any other does.
 */
export async function clickToastAction(driver, label) {
  const action = By.xpath(`//*[@data-sonner-toast]//button[normalize-space(.)=${JSON.stringify(label)}]`);
  const button = await driver.wait(until.elementLocated(action), HANG_MS, `the toast's "${label}"`);
  await button.click();
}

// The program's keyring entries, as the secrets commands store them.
const keyringEntry = (key) => ["service", APP_IDENTIFIER, "username", key];

/** The stored secret `key` of the program, or null when there is none. */
export function keyringLookup(key) {
  const r = spawnSync("secret-tool", ["lookup", ...keyringEntry(key)], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
}

export function keyringStore(key, value) {
  const r = spawnSync("secret-tool", ["store", "--label=Zentrova e2e", ...keyringEntry(key)], { input: value });
  if (r.status !== 0) throw new Error(`secret-tool store failed: ${r.stderr}`);
}

export function keyringClear(key) {
  spawnSync("secret-tool", ["clear", ...keyringEntry(key)]);
}

/**
 * Makes a recorder the default handler of http links under this run's XDG
 * folders: each address the program opens is appended to the answered file.
 */
export function recordOpenedLinks() {
  const data = process.env.XDG_DATA_HOME;
  const config = process.env.XDG_CONFIG_HOME;
  if (!data || !config) throw new Error("the test runs without its own XDG folders");
  const record = join(data, "opened-links.txt");
  const script = join(data, "record-link.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(data, "applications"), { recursive: true });
  writeFileSync(
    join(data, "applications", "zentrova-e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${script} %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;\n`,
  );
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=zentrova-e2e-browser.desktop\n");
  return () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);
}

/** Starts the program once more with `args`, as a link handler would, and waits for it to end. */
export function startAgain(env, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env, stdio: ["ignore", "ignore", "pipe"] });
    let errors = "";
    child.stderr.on("data", (d) => (errors += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), HANG_MS);
    child.once("error", reject);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`the second start ended with ${code ?? signal}: ${errors}`));
    });
  });
}

/** The path the window shows. */
export async function currentPath(driver) {
  return new URL(await driver.getCurrentUrl()).pathname;
}

/** Runs `body` in the page with `local` bound to the local data layer; answers its value or throws its error. */
export async function inPage(driver, body, ...args) {
  const answer = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const local = window.__zentrovaDev.local;
     Promise.resolve().then(async () => { ${body} }).then(
       (value) => done({ value }), (error) => done({ error: String(error?.message ?? error) }));`,
    ...args,
  );
  if (answer.error !== undefined) throw new Error(answer.error);
  return answer.value;
}

/** What the window shows, for a failure's message. */
const windowText = (driver) => driver.executeScript("return location.pathname + location.search + '\\n' + document.body.innerText.slice(0, 1500);");

/** Waits with `wait`; a failure's message tells what the window shows. */
export async function showing(driver, wait) {
  try {
    return await wait();
  } catch (error) {
    throw new Error(`${error.message}\nThe window shows: ${await windowText(driver)}`);
  }
}
