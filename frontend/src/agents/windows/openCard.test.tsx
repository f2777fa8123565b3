import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { FakeCloud } from "../../cloud/fake";
import { latestOpen, onScreen, openAddress, pendingOpen, type OpenTarget } from "./openCard";
import { followOpen, OpenCard, useOpenCall, type OpenFollow } from "./OpenCard";
import { createWindowStore } from "./store";

const DB = "a".repeat(32);
const OTHER = "b".repeat(32);

const openPart = (id: string, open: unknown, state = "output-available") => ({ type: "tool-open", toolCallId: id, state, input: { view: "note" }, output: { summary: "Opened it", open } });
const page = (db = DB, p = "pg1") => ({ kind: "page", db, page: p });

describe("the pending open call", () => {
  it("is the newest successful call of the current reply", () => {
    const messages = [
      { role: "assistant", parts: [openPart("old", page())] },
      { role: "user", parts: [{ type: "text", text: "next" }] },
      { role: "assistant", parts: [openPart("c1", page(DB, "pg2")), openPart("c2", page(DB, "pg3")), openPart("c3", page(DB, "pg4"), "output-error"), openPart("c4", { kind: "page", db: DB })] },
    ];
    expect(latestOpen(messages)).toEqual({ id: "c2", target: page(DB, "pg3"), view: "note", summary: "Opened it" });
    expect(latestOpen(messages.slice(0, 2))).toBeNull();
  });

  it.each<[string, OpenTarget, { database?: string; page?: string }, boolean]>([
    ["the page on screen", page(), { database: DB, page: "pg1" }, true],
    ["the same page of another database", page(), { database: OTHER, page: "pg1" }, false],
    ["a chart on its page", { kind: "chart", db: DB, page: "pg1", chart: "c9" }, { database: DB, page: "pg1" }, true],
    ["a record by its page key", { kind: "record", db: DB, object: "patent", id: "EP1234567A1" }, { database: DB, page: "patent:EP1234567A1" }, true],
    ["a mapping elsewhere", { kind: "mapping", db: DB, patent: "EP1", target: "p1", claim: 2 }, { database: DB, page: "mapping:EP1:p1" }, false],
  ])("%s", (_, target, where, shown) => {
    const address = where.page ? `/${where.database}?p=${where.page}` : "/";
    expect(onScreen(target, { ...where, address })).toBe(shown);
    const messages = [{ role: "assistant", parts: [openPart("x", target)] }];
    expect(pendingOpen(messages, undefined, { ...where, address }) === null).toBe(shown);
    expect(pendingOpen(messages, "x", { ...where, address })).toBeNull();
  });

  it("a mapping is on screen at its own address", () => {
    const t: OpenTarget = { kind: "mapping", db: DB, patent: "EP1", target: "p1", claim: 2 };
    expect(openAddress(t)).toBe(`/${DB}?p=mapping:EP1:p1&claim=2`);
    expect(onScreen(t, { database: DB, address: openAddress(t) })).toBe(true);
  });
});

function Harness(props: { messages: { role: string; parts: unknown[] }[]; streaming: boolean; selected: boolean; follow(f: OpenFollow): void }) {
  const { pending, blocked } = useOpenCall({ ...props, opened: undefined, screen: { address: "/" }, scope: DB, enabled: true });
  return pending ? <OpenCard pending={pending} blocked={blocked} onOpen={props.follow} /> : null;
}

describe("the open card", () => {
  it("follows a new call once when selected, and leaves calls present at load to the card", () => {
    const follow = vi.fn();
    const loaded = [{ role: "assistant", parts: [openPart("c1", page())] }];
    const { rerender } = render(<Harness messages={loaded} streaming={false} selected follow={follow} />);
    expect(screen.getByText("The agent wants you to view their work")).toBeTruthy();
    expect(follow).not.toHaveBeenCalled();

    const more = [{ role: "assistant", parts: [openPart("c1", page()), openPart("c2", page(DB, "pg2"))] }];
    rerender(<Harness messages={more} streaming selected follow={follow} />);
    rerender(<Harness messages={[...more]} streaming selected follow={follow} />);
    expect(follow).toHaveBeenCalledTimes(1);
    expect(follow.mock.calls[0][0]).toMatchObject({ call: { id: "c2" }, address: `/${DB}?p=pg2`, moves: false });

    // Not selected: the card waits for the user.
    const third = [{ role: "assistant", parts: [...more[0].parts, openPart("c3", page(DB, "pg3"))] }];
    rerender(<Harness messages={third} streaming selected={false} follow={follow} />);
    expect(follow).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(follow).toHaveBeenCalledTimes(2);
  });

  it("blocks a call into another database while the turn streams", () => {
    const follow = vi.fn();
    const messages = [{ role: "assistant", parts: [openPart("c1", page(OTHER))] }];
    const { rerender } = render(<Harness messages={[]} streaming selected follow={follow} />);
    rerender(<Harness messages={messages} streaming selected follow={follow} />);
    expect((screen.getByRole("button", { name: "Open" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Available once the agent has finished this turn")).toBeTruthy();
    expect(follow).not.toHaveBeenCalled();
    rerender(<Harness messages={messages} streaming={false} selected follow={follow} />);
    expect(follow).toHaveBeenCalledTimes(1);
  });

  it("following marks the conversation seen, moves the window and navigates", async () => {
    const cloud = new FakeCloud();
    const windows = createWindowStore();
    const store = windows.getState();
    const key = store.open(DB, { agentId: "ag1" });
    const navigate = vi.fn();
    const f: OpenFollow = { call: { id: "c1", target: page(OTHER), view: "note" }, address: `/${OTHER}?p=pg1`, moves: true };
    followOpen(f, { key, agentId: "ag1", store, seen: (agent) => cloud.mutation("agents:seen", { agent }), navigate });
    await Promise.resolve();
    expect(cloud.calls).toContainEqual({ kind: "mutation", name: "agents:seen", args: { agent: "ag1" } });
    expect(windows.getState().windows).toEqual([expect.objectContaining({ key, scope: OTHER, opened: "c1" })]);
    expect(windows.getState().pendingScope).toEqual({ key, scope: OTHER, navigation: `/${OTHER}?p=pg1` });
    expect(navigate).toHaveBeenCalledWith(`/${OTHER}?p=pg1`);
  });
});
