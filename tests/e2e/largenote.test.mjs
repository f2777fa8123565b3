// A note with 1 MB of text pasted into it, in the real window: the paste lands whole, typing in its middle
// lands and is stored, and the time from a key's press to the frame that shows it, beside the same in a note of
// one paragraph and in a plain editable element of the same paragraphs without the editor (what the web view's
// own layout and editing cost at that size), and the web process's resident memory before the paste and after
// the typing are printed (figures to read, not assertions: the machine's load moves them).
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { By, until } from "selenium-webdriver";
import { currentPath, eventually, HANG_MS, inPage } from "./support/session.mjs";
import { noteEditorShown, sessionPerTest } from "./support/hooks.mjs";

const sessions = sessionPerTest();

const LINE = "The coolant channel runs along the cell stack and carries heat to the plate at the module's end.";
const MEGABYTE = Array.from({ length: Math.ceil(1_048_576 / (LINE.length + 8)) }, (_, i) => `${i} ${LINE}`).join("\n");

/** Opens a fresh note page of `db` on its editor. */
async function openNote(driver, db, name) {
  const inserted = await inPage(driver, `return local.router.runLocalMutation("pages:insert", { database: arguments[0], name: arguments[1], type: "note" });`, db, name);
  const page = typeof inserted === "string" ? inserted : inserted?._id;
  await driver.executeScript("window.__zentrovaDev.navigate(arguments[0])", `/workspace-${db}?p=${page}`);
  // The page before it has an editor too, until the window has moved on to this one.
  await driver.wait(until.elementLocated(By.css(`[data-page="${page}"][aria-current="page"]`)), HANG_MS, `the page ${name} shown`);
  await noteEditorShown(driver, 30_000);
  return page;
}

// Each key's press to the frame after the editor has shown it: taken in the page, so the driver's round trip
// is not counted. Each is split into the web view's own editing (the press to the input event that follows
// its insertion of the character), the editor's reading of the change and its transaction (its DOM observer's
// flushes), and the rest until the frame.
const LISTEN = `
  window.__keys = [];
  const editor = document.querySelector(arguments[0]);
  const observer = editor.editor?.view?.domObserver;
  let key = null;
  if (observer?.flush) {
    const flush = observer.flush.bind(observer);
    observer.flush = () => {
      const start = performance.now();
      flush();
      if (key) key.editor += performance.now() - start;
    };
  }
  editor.addEventListener("input", () => {
    if (key && key.editing === null) key.editing = performance.now() - key.pressed;
  }, { capture: true });
  editor.addEventListener("keydown", () => {
    const pressed = performance.now();
    const timed = (key = { pressed, editing: null, editor: 0 });
    requestAnimationFrame(() => setTimeout(() => window.__keys.push({ frame: performance.now() - pressed, editing: timed.editing ?? 0, editor: timed.editor }), 0));
  }, { capture: true });`;

/**
 * Types `keys` into the element of `selector` (the shown note's editor unless told); answers each part's times,
 * sorted: `frame` (the whole), `editing`, `editor`.
 */
async function typeTimed(driver, keys, selector = ".ProseMirror") {
  await driver.executeScript(LISTEN, selector);
  const editor = await driver.findElement(By.css(selector));
  for (const key of keys) await editor.sendKeys(key);
  await eventually(async () => (await driver.executeScript("return window.__keys.length;")) === keys.length, "every key's frame");
  const times = await driver.executeScript("return window.__keys;");
  const sorted = (part) => times.map((t) => t[part]).sort((a, b) => a - b);
  return { frame: sorted("frame"), editing: sorted("editing"), editor: sorted("editor") };
}

/** The resident memory of this session's web processes, in MB. */
function webProcessMegabytes() {
  const home = process.env.XDG_DATA_HOME ?? "";
  let kb = 0;
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      if (home && !readFileSync(`/proc/${pid}/environ`, "utf8").includes(home)) continue;
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return kb / 1024;
}

const median = (sorted) => sorted[Math.floor(sorted.length / 2)];
const p90 = (sorted) => sorted[Math.floor(sorted.length * 0.9)];

describe("a large note", () => {
  it("takes 1 MB of pasted text and a keystroke in its middle", async () => {
    const session = await sessions.open();
    const { driver } = session;
    await eventually(async () => (await currentPath(driver)) === "/library", "the library");
    await eventually(() => inPage(driver, "return Boolean(local?.router && local?.store);"), "the local data layer");
    // What the window holds as the library first shows, before any note: the work the window starts after its
    // first view still adds to it.
    const library = webProcessMegabytes();
    const db = await inPage(driver, `const e = await local.store.createDatabase("Large", ""); await local.router.data.refresh(); return e.id;`);

    await openNote(driver, db, "Small");
    const small = await typeTimed(driver, [..."abcdefghijklmnopqrst"]);

    const page = await openNote(driver, db, "Pasted");
    // What the window holds before any large text: the share of the figure below that the note does not add.
    const before = webProcessMegabytes();
    // The paste as the window delivers it: a paste event carrying the clipboard's text.
    await driver.executeScript(
      `const editor = document.querySelector(".ProseMirror");
       editor.focus();
       const data = new DataTransfer();
       data.setData("text/plain", arguments[0]);
       editor.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));`,
      MEGABYTE,
    );
    const last = `${MEGABYTE.split("\n").length - 1} ${LINE}`;
    await eventually(() => driver.executeScript("return document.querySelector('.ProseMirror').textContent.includes(arguments[0]);", last), "the pasted text", 120_000);
    // The caret in the middle of the text.
    await driver.executeScript(
      `const editor = document.querySelector(".ProseMirror");
       const middle = editor.children[Math.floor(editor.children.length / 2)];
       middle.scrollIntoView({ block: "center" });
       const range = document.createRange();
       range.setStart(middle.firstChild, 2);
       range.collapse(true);
       getSelection().removeAllRanges();
       getSelection().addRange(range);`,
    );
    const large = await typeTimed(driver, [..."abcdefghijklmnopqrst"]);
    const memory = webProcessMegabytes();
    expect(await driver.executeScript("return document.querySelector('.ProseMirror').textContent.includes('abcdefghijklmnopqrst');")).toBe(true);

    // The store holds the pasted text and the typing once the note has synced.
    await eventually(
      async () => {
        const snapshot = await inPage(driver, `return local.store.query(arguments[0], "note_snapshot", { id: arguments[1] });`, db, page);
        return typeof snapshot?.content === "string" && snapshot.content.length > 1_000_000 && snapshot.content.includes("abcdefghijklmnopqrst");
      },
      "the large note stored",
      120_000,
    );
    // The peer: the same paragraphs in a plain editable element where the editor was, the editor hidden, and
    // the same keys typed in its middle.
    await driver.executeScript(
      `const editor = document.querySelector(".ProseMirror");
       const plain = document.createElement("div");
       plain.id = "plain-peer";
       plain.contentEditable = "true";
       plain.className = editor.className.replace("ProseMirror", "").trim();
       for (const line of arguments[0].split("\\n")) {
         const p = document.createElement("p");
         p.textContent = line;
         plain.append(p);
       }
       editor.style.display = "none";
       editor.after(plain);
       const middle = plain.children[Math.floor(plain.children.length / 2)];
       middle.scrollIntoView({ block: "center" });
       plain.focus();
       const range = document.createRange();
       range.setStart(middle.firstChild, 2);
       range.collapse(true);
       getSelection().removeAllRanges();
       getSelection().addRange(range);`,
      MEGABYTE,
    );
    const plain = await typeTimed(driver, [..."abcdefghijklmnopqrst"], "#plain-peer");
    expect(await driver.executeScript("return document.querySelector('#plain-peer').textContent.includes('abcdefghijklmnopqrst');")).toBe(true);
    const ms = (v) => `${v.toFixed(1)} ms`;
    console.log(
      `keystroke to frame after 1 MB pasted: median ${ms(median(large.frame))}, p90 ${ms(p90(large.frame))}; ` +
        `in a note of one paragraph: median ${ms(median(small.frame))}, p90 ${ms(p90(small.frame))}; ` +
        `ratio ${(median(large.frame) / median(small.frame)).toFixed(1)}; ` +
        `the medians of its parts after the paste: the web view's editing ${ms(median(large.editing))}, the editor's reading and transaction ${ms(median(large.editor))} ` +
        `(one paragraph: ${ms(median(small.editing))} and ${ms(median(small.editor))}); ` +
        `in a plain editable element of the same paragraphs: median ${ms(median(plain.frame))}, p90 ${ms(p90(plain.frame))}, its editing ${ms(median(plain.editing))}; ` +
        `web process ${memory.toFixed(0)} MB (${before.toFixed(0)} MB before the paste, ${library.toFixed(0)} MB as the library first showed)`,
    );
  });
});
