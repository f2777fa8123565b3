// Finding an element and acting on it in one step. The window re-renders while a test works: a node found a moment
// ago may be gone by the time the click or the keys reach it (a stale reference; WebKitWebDriver says "Node with
// identifier … was not found"), though the page shows the same control anew. Every action here finds its element
// by locator and, when the node went stale, finds it again and repeats the action; only the one generous hang
// deadline bounds it.
import { By } from "selenium-webdriver";
import { HANG_MS, isStale, showing } from "./session.mjs";

// An XPath literal: XPath has no escapes, so a text holding double quotes goes in single ones.
export const xpathLiteral = (text) => (text.includes('"') ? `'${text}'` : `"${text}"`);

/** A button by its whole text, optionally inside what the XPath `within` finds. */
export const buttonByText = (label, within = "") => By.xpath(`${within}//button[normalize-space(.)=${xpathLiteral(label)}]`);
/** A button whose text starts with `label`. */
export const buttonStarting = (label, within = "") =>
  By.xpath(`${within}//button[starts-with(normalize-space(.), ${xpathLiteral(label)})]`);
/** A button by its accessible name (aria-label). */
export const button = (label) => By.css(`button[aria-label=${JSON.stringify(label)}]`);

// A locator as given: a By, an XPath text (it starts with "/", "./" or "("), or a CSS text.
const locate = (locator) => (typeof locator !== "string" ? locator : /^(\.?\/|\()/.test(locator) ? By.xpath(locator) : By.css(locator));

const NOT_YET = Symbol("not yet");

/**
 * Finds what `locator` names, inside `within` (a locator, found afresh each time, or an element) or the page, and
 * answers `action(element)`; a stale node or an action that answers `NOT_YET` finds and acts again.
 */
async function act(driver, locator, action, { within = null, what = String(locator) } = {}) {
  const deadline = Date.now() + HANG_MS;
  const target = locate(locator);
  const root = typeof within === "string" || within instanceof By ? locate(within) : null;
  return showing(driver, async () => {
    for (;;) {
      let element = null;
      try {
        const scope = root ? (await driver.findElements(root))[0] : (within ?? driver);
        element = scope ? (await scope.findElements(target))[0] : null;
        if (element) {
          const answer = await action(element);
          if (answer !== NOT_YET) return answer;
        }
      } catch (error) {
        // A click that lands on what still lies over the element (a dialog or menu on its way out) is tried again.
        if (!isStale(error) && error?.name !== "ElementClickInterceptedError") throw error;
        if (Date.now() > deadline) throw error;
      }
      if (Date.now() > deadline) throw new Error(`${what} never showed${element ? " ready" : ""}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  });
}

/** The first element `locator` finds, once there is one (for reading it; act with the helpers below). */
export const find = (driver, locator, options) => act(driver, locator, (e) => e, options);

/** Clicks what `locator` finds, once it is enabled. */
export const click = (driver, locator, options) =>
  act(driver, locator, async (e) => ((await e.isEnabled()) ? e.click() : NOT_YET), options);

/** Sends `keys` to what `locator` finds. */
export const type = (driver, locator, keys, options) => act(driver, locator, (e) => e.sendKeys(keys), options);

