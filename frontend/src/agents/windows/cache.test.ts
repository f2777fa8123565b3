// @vitest-environment node
import { describe, expect, it } from "vitest";
import { ConversationCache } from "./cache";
import { ManualClock } from "./testing";

interface Chat {
  id: number;
  key: string;
  reply: string;
  streaming: boolean;
  disposed: boolean;
}

const MIN = 60_000;

function cache() {
  const clock = new ManualClock();
  const made: Chat[] = [];
  const c = new ConversationCache<Chat>({
    clock,
    create: (key) => {
      const chat = { id: made.length + 1, key, reply: "", streaming: false, disposed: false };
      made.push(chat);
      return chat;
    },
    dispose: (chat) => void (chat.disposed = true),
    busy: (chat) => chat.streaming,
  });
  return { c, clock, made };
}

describe("conversation cache", () => {
  it("keeps a hidden streaming reply for 4 minutes and past the keep time, and loads a hidden idle one afresh after 6", () => {
    const { c, clock } = cache();
    const unmount = c.mount("k1");
    const chat = c.get("k1");
    chat.streaming = true;
    chat.reply = "Half a reply";
    unmount();
    clock.advance(4 * MIN);
    expect(c.get("k1")).toBe(chat);

    clock.advance(2 * MIN); // the keep time passed while busy: the timer starts again
    expect(c.has("k1")).toBe(true);
    chat.streaming = false;
    clock.advance(5 * MIN);
    expect(chat.disposed).toBe(true);

    const idle = c.get("k2");
    c.mount("k2")();
    clock.advance(6 * MIN);
    expect(idle.disposed).toBe(true);
    expect(c.get("k2")).not.toBe(idle);
  });

  it("a view shown again before the keep time stops the disposal, and only the last view's unmount arms it", () => {
    const { c, clock } = cache();
    const a = c.mount("k1");
    const b = c.mount("k1");
    const chat = c.get("k1");
    a();
    a(); // a second call of the same unmount counts once
    clock.advance(10 * MIN);
    expect(chat.disposed).toBe(false);
    b();
    clock.advance(4 * MIN);
    const again = c.mount("k1");
    clock.advance(10 * MIN);
    expect(chat.disposed).toBe(false);
    again();
    clock.advance(5 * MIN);
    expect(chat.disposed).toBe(true);
    expect(clock.pending).toBe(0);
  });

  it("release lets go of the key and its sub-keys, a busy entry once it settles", () => {
    const { c } = cache();
    const main = c.get("k1");
    const sub = c.get("k1:child");
    const other = c.get("k10");
    main.streaming = true;
    c.release("k1");
    expect([main.disposed, sub.disposed, other.disposed]).toEqual([false, true, false]);
    c.settled("k1");
    expect(main.disposed).toBe(false);
    main.streaming = false;
    c.settled("k1");
    expect(main.disposed).toBe(true);
    expect(c.has("k1")).toBe(false);
  });

  it("moves a busy entry that no view shows to the conversation's new key, and leaves idle or shown ones", () => {
    const { c } = cache();
    const running = c.get("old", "ag1");
    running.streaming = true;
    c.release("old"); // the window was replaced; the turn still runs
    expect(c.get("new", "ag1")).toBe(running);
    expect(c.has("old")).toBe(false);
    running.streaming = false;
    c.settled("new");
    expect(running.disposed).toBe(false); // moved entries are no longer closing

    const idle = c.get("a", "ag2");
    expect(c.get("b", "ag2")).not.toBe(idle);

    const shown = c.get("c", "ag3");
    shown.streaming = true;
    c.mount("c");
    expect(c.get("d", "ag3")).not.toBe(shown);
  });
});
