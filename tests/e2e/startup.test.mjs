// The development program as a user meets it: the main screen against the
// cloud stub, the title bar's maximize control, error forwarding, and the
// start-up failure screen when no cloud address is configured. The keyring
// holds the stub's development session, as the development start seeds it.
import { describe, expect, it } from "vitest";
import { By } from "selenium-webdriver";
import { eventually, invoke, programLog, waitForText } from "./support/session.mjs";
import { sessionPerTest } from "./support/hooks.mjs";

const sessions = sessionPerTest();

async function maximized(driver) {
  const answer = await invoke(driver, "plugin:window|is_maximized");
  expect(answer.error).toBeUndefined();
  return answer.value;
}

async function windowButtonLabel(driver) {
  const buttons = await driver.findElements(By.css('header[data-titlebar] button[aria-label="Maximize"], header[data-titlebar] button[aria-label="Restore"]'));
  expect(buttons).toHaveLength(1);
  return buttons[0].getAttribute("aria-label");
}

describe("the development program", () => {
  it("opens on the library with its title bar and one cloud connection", async () => {
    const session = await sessions.open();
    const { driver, stub } = session;
    await waitForText(driver, "Library");
    expect(await driver.findElements(By.css("header[data-titlebar]"))).toHaveLength(1);
    expect(new URL(await driver.getCurrentUrl()).pathname).toBe("/library");
    // The session is the program's own, under its name and version.
    const config = await invoke(driver, "get_config");
    expect((await driver.getCapabilities()).get("browserVersion")).toBe(config.value.buildInfo.version);
    await eventually(() => stub.sockets >= 1, "the cloud client's websocket");
    // Whatever the start did next, it never opened a second connection.
    await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => setTimeout(done, 500));");
    expect(stub.sockets).toBe(1);
  });

  it("labels the window button after the window's own maximized state", async () => {
    const session = await sessions.open();
    const { driver } = session;
    await waitForText(driver, "Library");
    expect(await maximized(driver)).toBe(false);
    expect(await windowButtonLabel(driver)).toBe("Maximize");

    await driver.findElement(By.css('header[data-titlebar] button[aria-label="Maximize"]')).click();
    await eventually(() => maximized(driver), "the window to maximize");
    await eventually(async () => (await windowButtonLabel(driver)) === "Restore", 'the "Restore" label');

    await driver.findElement(By.css('header[data-titlebar] button[aria-label="Restore"]')).click();
    await eventually(async () => !(await maximized(driver)), "the window to restore");
    await eventually(async () => (await windowButtonLabel(driver)) === "Maximize", 'the "Maximize" label');
  });

  it("forwards an error thrown twice to the log once", async () => {
    const session = await sessions.open();
    const { driver } = session;
    await waitForText(driver, "Library");
    const message = `e2e probe ${Date.now()}`;
    await driver.executeScript(
      `const error = new Error(arguments[0]);
       setTimeout(() => { throw error; }, 0);
       setTimeout(() => { throw error; }, 10);`,
      message,
    );
    const line = `[webview] window.onerror: ${message}`;
    await eventually(() => programLog().includes(line), "the forwarded error in the log");
    // A later error shows the first two were both handled before it.
    await driver.executeScript(`setTimeout(() => { throw new Error(arguments[0]); }, 0);`, `${message} later`);
    await eventually(() => programLog().includes(`${line} later`), "the later error in the log");
    // Each message is one line of the log (its stack's line feeds escaped in it).
    const lines = programLog().split("\n").filter((l) => l.includes(line) && !l.includes(`${line} later`));
    expect(lines).toHaveLength(1);
  });

  it("shows the start-up failure without the cloud addresses", async () => {
    const session = await sessions.open({ withStub: false });
    const { driver } = session;
    await waitForText(driver, "Zentrova failed to start");
    await waitForText(driver, "Convex deployment not configured.");
    expect(await driver.findElements(By.css("header[data-titlebar]"))).toHaveLength(1);
  });
});
