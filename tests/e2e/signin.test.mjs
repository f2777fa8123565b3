// Signing in as a user meets it: by a mailed code from an empty keyring, a
// restart while the cloud is down, and the browser sign-in whose link comes
// back through a second start of the program.
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { SIGN_IN_CODE, startCloudStub } from "../../tools/cloud-stub/stub.mjs";
import {
  currentPath,
  eventually,
  keyringClear,
  keyringLookup,
  keyringStore,
  openSession,
  recordOpenedLinks,
  startAgain,
  waitForText,
} from "./support/session.mjs";
import { buttonByText, click } from "./support/act.mjs";

// One stub for the whole file: the sessions it issued outlive each program.
let stub = null;
let session = null;
let openedLinks = () => [];
beforeAll(async () => {
  openedLinks = recordOpenedLinks();
  stub = await startCloudStub();
});
afterEach(async () => {
  await session?.close();
  session = null;
});
afterAll(async () => {
  await stub?.close();
});

const onLibrary = (driver) => eventually(async () => (await currentPath(driver)) === "/library", "the library");

/** Whether the stub knows `token` as a signed-in session. */
async function stubKnows(token) {
  const answer = await fetch(`${stub.url}/api/auth/get-session`, { headers: { authorization: `Bearer ${token}` } });
  return (await answer.json()) !== null;
}

describe("signing in", () => {
  it("with an empty keyring by the mailed code, then keeps the session through a restart with the cloud down", async () => {
    keyringClear("session_token");
    session = await openSession({ stub });
    let { driver } = session;
    await (await waitForText(driver, "Sign in with email")).click();
    await driver.findElement(By.css('input[aria-label="Email"]')).sendKeys("Ada@Example.org");
    await click(driver, buttonByText("Continue"));
    await waitForText(driver, "Sent mail to");
    for (const [i, digit] of [...SIGN_IN_CODE].entries())
      await driver.findElement(By.css(`input[aria-label="Digit ${i + 1}"]`)).sendKeys(digit);
    await onLibrary(driver);
    await waitForText(driver, "Library");
    const token = keyringLookup("session_token");
    expect(token).toBeTruthy();
    expect(await stubKnows(token)).toBe(true);
    await eventually(() => stub.messages.some((m) => m.type === "Mutation" && m.udfPath === "devices:heartbeat"), "a heartbeat");
    await session.close();

    // The backend answering 503 and the socket dropping are no sign-out.
    stub.failHttp("/api/auth/get-session", 503);
    stub.failHttp("/api/auth/convex/token", 503);
    try {
      const sockets = stub.sockets;
      session = await openSession({ stub });
      ({ driver } = session);
      await onLibrary(driver);
      await eventually(() => stub.sockets > sockets, "the new window's websocket");
      stub.dropSockets();
      const asked = (path) => stub.requests.filter((r) => r.path === path).length;
      const mints = asked("/api/auth/convex/token");
      await eventually(() => asked("/api/auth/get-session") >= 1 && asked("/api/auth/convex/token") >= mints + 2, "retried token requests");
      expect(await currentPath(driver)).toBe("/library");
      expect(await driver.findElements(By.css("[data-sign-in]"))).toHaveLength(0);
      expect(keyringLookup("session_token")).toBe(token);
    } finally {
      stub.failHttp("/api/auth/get-session", null);
      stub.failHttp("/api/auth/convex/token", null);
    }
  });

  it("in the browser with Google after signing out, the link coming back through a second start", async () => {
    // Signed in as an earlier start left it.
    keyringStore("session_token", stub.issueSession());
    session = await openSession({ stub });
    const { driver } = session;
    await onLibrary(driver);
    await driver.executeAsyncScript("const done = arguments[0]; window.__zentrovaDev.session.signOut().then(done, done);");
    expect(keyringLookup("session_token")).toBeNull();

    await (await waitForText(driver, "Sign in with Google")).click();
    await waitForText(driver, "Continue in your browser");
    await eventually(() => openedLinks().length > 0, "the browser to be asked");
    const opened = new URL(openedLinks().at(-1));
    expect(opened.origin + opened.pathname).toBe(`${stub.url}/api/auth/oauth2/authorize`);
    expect([...opened.searchParams.keys()]).toEqual([
      "response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method", "provider",
    ]);
    expect(opened.searchParams.get("redirect_uri")).toBe("zentrova://auth/callback");
    expect(opened.searchParams.get("provider")).toBe("google");

    const answer = await fetch(opened, { redirect: "manual" });
    expect(answer.status).toBe(302);
    const callback = answer.headers.get("location");
    expect(callback).toMatch(/^zentrova:\/\/auth\/callback\?code=/);
    await startAgain(session.env, [callback]);

    // The sign-out left the first-run questions for whoever signs in next.
    await waitForText(driver, "Do you want to enable cloud sync for your data?");
    const token = keyringLookup("session_token");
    expect(token).toBeTruthy();
    expect(await stubKnows(token)).toBe(true);
  });
});
