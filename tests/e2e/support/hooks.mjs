// The set-up that end-to-end files share: the session each test opens (closed after it), the cloud stub and the
// fake AI provider a file's tests talk to, a key of the fake provider, and the wait for the library with the
// page's local data layer.
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { By } from "selenium-webdriver";
import { DEV_SESSION_TOKEN, startCloudStub } from "../../../tools/cloud-stub/stub.mjs";
import { isFollowUpRequest, startFakeAi } from "../../../tools/fake-ai/server.mjs";
import { currentPath, eventually, HANG_MS, inPage, invoke, keyringStore, openSession, showing } from "./session.mjs";

/**
 * What a file's tests share: `stub` and `fake` (once the file's tests run), and `open`, which opens a session
 * (`openSession`'s options) that is closed after the test.
 */
function sessions() {
  const env = { stub: null, fake: null, session: null, open: async (options) => (env.session = await openSession(options)) };
  afterEach(async () => {
    await env.session?.close();
    env.session = null;
  });
  return env;
}

/** Each test starts signed in with the stub's session token, and the session it opens with `open` is closed after it. */
export function sessionPerTest() {
  beforeEach(() => keyringStore("session_token", DEV_SESSION_TOKEN));
  return sessions();
}

/**
 * One cloud stub for the file's tests (`stub`: its options), the fake AI provider beside it when `ai` is given
 * (its options), signed in with the stub's session token once for the file (`signIn: "each"`: before each test),
 * and each test's session closed after it.
 */
/**
 * The fake AI provider as the window's tests use it: the chat box's follow-up suggestion, asked after a reply at a
 * time of the window's choosing, is answered aside and takes no reply a test queued.
 */
export function startWindowFakeAi(options = {}) {
  return startFakeAi({ aside: isFollowUpRequest, ...options });
}

export function cloudForFile({ stub: stubOptions, ai = null, signIn = "once" } = {}) {
  const env = sessions();
  beforeAll(async () => {
    env.stub = await startCloudStub(stubOptions);
    if (ai) env.fake = await startWindowFakeAi(ai);
    if (signIn === "once") keyringStore("session_token", DEV_SESSION_TOKEN);
  });
  if (signIn === "each") beforeEach(() => keyringStore("session_token", DEV_SESSION_TOKEN));
  afterAll(async () => {
    await env.fake?.close();
    await env.stub?.close();
  });
  return env;
}

/** The key-value set-up of an Anthropic key at the fake provider. */
export const fakeAnthropicConfig = (fake) => ({
  answered: true,
  connected: ["anthropic-key"],
  byoConfig: { "anthropic-key": { baseUrl: `${fake.url}/v1`, keyOrigin: fake.url } },
});

/** Stores that key's secret in the program, as the key's form does; answers what the command answered. */
export const storeFakeAnthropicKey = (driver, fake) => invoke(driver, "secret_set", { key: "anthropic_api_key", value: "sk-ant-e2e", origin: fake.url });

/** Waits for the library, then for the parts of the page's local data layer that `parts` names. */
export async function localDataReady(driver, parts = "local?.router && local?.store", what = "the local data layer") {
  await eventually(async () => (await currentPath(driver)) === "/library", "the library");
  await eventually(() => inPage(driver, `return Boolean(${parts});`), what);
}

/** Waits for the shown note page's editor; a new note page that offers to start its document is started. */
export function noteEditorShown(driver, timeout = HANG_MS) {
  return showing(driver, () =>
    eventually(async () => {
      if ((await driver.findElements(By.css(".ProseMirror"))).length > 0) return true;
      const start = await driver.findElements(By.xpath('//button[normalize-space(.)="Start writing"]'));
      if (start.length > 0) await start[0].click();
      return false;
    }, "the note's editor", timeout),
  );
}
