import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { useMemo } from "react";
import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import { useLocalData } from "../../local/hooks";
import type { LocalRouter } from "../../local/router";
import { defaultAiSetup, useAiSetupStore } from "../../settings/aiSetup";
import { usePreferencesStore } from "../../settings/preferences";
import { databaseEntry, installFakeStore, lid } from "../../test/fakeStore";
import { renderViews } from "../../test/viewHarness";
import { pageAgents, publisherAsk, startPageAgents, type PageAgentsOptions } from "../pageAgents";
import { textChunks, turnsCloud, type TurnsCloud } from "../publish/testing";
import { Scheduler, TEXTS as RUN_TEXTS, type RunContext, type StreamPart } from "../subagents/scheduler";
import { AgentWindowView, WindowServicesProvider } from "./AgentWindowView";
import { desktopWindowServices } from "./desktop";
import { windowStore } from "./store";
import { ManualClock } from "./testing";

const LOCAL_DB = lid("1");
const LOCAL_AGENT = lid("a1");
const CLOUD_DB = "jd7cloud";

/** A turn engine the test speaks for: each send opens a stream the test writes and ends. */
function scriptedTransport() {
  const turns: { messages: UIMessage[]; signal?: AbortSignal; write(c: UIMessageChunk): void; end(): void }[] = [];
  const transport: ChatTransport<UIMessage> = {
    async sendMessages({ messages, abortSignal }) {
      let controller!: ReadableStreamDefaultController<UIMessageChunk>;
      const stream = new ReadableStream<UIMessageChunk>({ start: (c) => void (controller = c) });
      turns.push({ messages: structuredClone(messages), signal: abortSignal, write: (c) => controller.enqueue(c), end: () => controller.close() });
      return stream;
    },
    reconnectToStream: async () => null,
  };
  return { transport, turns };
}

function pageOptions(t: TurnsCloud, clock: ManualClock, router: LocalRouter, extra: Partial<PageAgentsOptions> = {}): PageAgentsOptions {
  return {
    router,
    cloud: t.cloud,
    clock,
    target: new EventTarget(),
    scheduler: new Scheduler(clock),
    runs: { load: async () => null, save: async () => {} },
    browsers: { ids: () => [], get: () => undefined, closeAgent: async () => {} },
    ...extra,
  };
}

async function openWindow(scope: string, t: TurnsCloud, clock: ManualClock, extra: Partial<PageAgentsOptions> = {}, storesLocally = false) {
  const scripted = scriptedTransport();
  const key = windowStore.getState().open(scope, { prompt: "Summarise the claims" });
  function Host() {
    const { router, cloud } = useLocalData();
    const services = useMemo(() => {
      startPageAgents(pageOptions(t, clock, router, extra));
      return desktopWindowServices({ router, cloud, transport: () => scripted.transport });
    }, [router, cloud]);
    return (
      <WindowServicesProvider services={services}>
        <AgentWindowView windowKey={key} />
      </WindowServicesProvider>
    );
  }
  await renderViews(`/${scope}`, t.cloud, { routes: [{ path: "*", element: <Host /> }], write: { storesLocally: () => storesLocally } });
  return { ...scripted, key };
}

let fakeStore: ReturnType<typeof installFakeStore>;
const installedStore = () => fakeStore;
let store: ReturnType<typeof installFakeStore>;

beforeEach(() => {
  store = fakeStore = installFakeStore();
  store.databases.push(databaseEntry(LOCAL_DB));
  store.mutations.set("agents:insert", LOCAL_AGENT);
  store.mutations.set("agents:append", null);
  useAiSetupStore.setState({ setup: { ...defaultAiSetup(), connected: ["anthropic-key"] } });
  // The default storage location is Cloud: a cloud database's conversation may run on this computer.
  usePreferencesStore.setState({ storageChoice: false, selection: { provider: "anthropic-key", model: "claude-sonnet-5-5" } });
});
afterEach(async () => {
  for (const w of windowStore.getState().windows) windowStore.getState().close(w.key);
  await pageAgents()?.stop();
});

describe("a window's turn on this computer", () => {
  it("publishes a cloud-stored conversation, mirrors the reply it shows and settles it", async () => {
    const t = turnsCloud();
    const clock = new ManualClock();
    t.cloud.on("turns:send", () => ({ agent: "agent-c", turn: "turn-c", reply: "reply-c", labels: 0 }));
    t.cloud.on("turns:getHistory", () => [{ id: "u-cloud", role: "user", parts: [{ type: "text", text: "Summarise the claims" }] }]);
    const { turns, key } = await openWindow(CLOUD_DB, t, clock);

    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    const holder = pageAgents()!.publisher.holder;
    const sent = t.calls("turns:send").map((c) => c.args);
    expect(sent).toEqual([
      expect.objectContaining({
        database: CLOUD_DB,
        runner: { kind: "client", provider: "anthropic-key", model: "claude-sonnet-5-5", holder },
        message: expect.objectContaining({ role: "user", parts: [{ type: "text", text: "Summarise the claims" }] }),
      }),
    ]);
    // The turn runs on the history the cloud keeps, and the window belongs to the recorded conversation.
    expect(turns[0].messages.map((m) => m.id)).toEqual(["u-cloud"]);
    expect(windowStore.getState().windows.find((w) => w.key === key)?.agentId).toBe("agent-c");
    expect(t.calls("turns:getHistory").map((c) => c.args)).toEqual([{ turn: "turn-c", holder }]);

    act(() => [{ type: "start" } as UIMessageChunk, ...textChunks("x", "Claim 1 covers a sensor.", 3)].forEach(turns[0].write));
    expect(await screen.findByText("Claim 1 covers a sensor.")).toBeTruthy();
    act(() => clock.advance(1_500));
    await waitFor(() => expect(t.calls("turns:stream").length).toBeGreaterThan(0));
    expect(t.calls("turns:stream")[0].args).toMatchObject({ turn: "turn-c", holder });

    act(() => {
      turns[0].write({ type: "finish" });
      turns[0].end();
    });
    await waitFor(() => expect(t.calls("turns:settle")).toHaveLength(1));
    const settled = t.calls("turns:settle")[0].args;
    expect(settled).toMatchObject({ turn: "turn-c", holder, outcome: "completed" });
    const written = [...(t.stored.get("turn-c") ?? []), ...((settled.parts as unknown[]) ?? [])];
    expect(written).toEqual(expect.arrayContaining([expect.objectContaining({ type: "text", text: "Claim 1 covers a sensor." })]));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Stop" })).toBeNull());
    expect(pageAgents()!.publisher.active("agent-c")).toBeUndefined();
  });

  it("keeps the one conversation its first message made, with the database made for it, when data stays on this computer", async () => {
    const made = lid("2");
    store.bridge.answers.local_db_create = () => {
      const entry = databaseEntry(made);
      store.databases.push(entry);
      return structuredClone(entry);
    };
    store.answer(made, "database_get", { _id: made, name: "New agent" });
    usePreferencesStore.setState({ storageChoice: true });
    const t = turnsCloud();
    const { turns } = await openWindow("start", t, new ManualClock(), {}, true);
    const finish = (turn: (typeof turns)[number]) =>
      act(() => {
        [{ type: "start" } as UIMessageChunk, ...textChunks("r", "Noted.", 1), { type: "finish" } as UIMessageChunk].forEach(turn.write);
        turn.end();
      });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    finish(turns[0]);
    await waitFor(() => expect(screen.queryByRole("button", { name: "Stop" })).toBeNull());
    fireEvent.change(screen.getByRole("textbox", { name: "Message the agent…" }), { target: { value: "And claim 2?" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(2));
    finish(turns[1]);
    const inserted = store.mutated().filter((m) => m.fnName === "agents:insert");
    expect(inserted.map((m) => m.db)).toEqual([made]);
    expect(store.bridge.namesCalled("local_db_create")).toHaveLength(1);
  });

  it("answers a device-local turn's question through the publisher's board", async () => {
    const t = turnsCloud();
    const clock = new ManualClock();
    const { turns } = await openWindow(LOCAL_DB, t, clock);
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));

    // What the engine's ask tool does while the call shows in the reply.
    const input = { questions: [{ title: "Which market?" }] };
    const ask = publisherAsk(() => pageAgents()?.publisher, () => LOCAL_AGENT)(input, turns[0].signal, "call-1");
    act(() =>
      [
        { type: "start" },
        { type: "tool-input-start", toolCallId: "call-1", toolName: "ask" },
        { type: "tool-input-available", toolCallId: "call-1", toolName: "ask", input },
      ].forEach((c) => turns[0].write(c as UIMessageChunk)),
    );
    await screen.findByText("Which market?");
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toHaveLength(1);

    fireEvent.change(screen.getByPlaceholderText("Add another response…"), { target: { value: "Europe" } });
    fireEvent.click(screen.getByRole("button", { name: "Answer" }));
    const answered = await ask;
    expect(JSON.stringify(answered)).toContain("Europe");
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toEqual([]);
    // A device-local question has no cloud row to tell.
    expect(t.calls("questions:answer")).toEqual([]);
  });

  it("a question of a turn stopped before the answer fails the call and leaves no card", async () => {
    const t = turnsCloud();
    const clock = new ManualClock();
    await openWindow(LOCAL_DB, t, clock);
    const stop = new AbortController();
    const ask = publisherAsk(() => pageAgents()?.publisher, () => LOCAL_AGENT)({ questions: [{ title: "Which market?" }] }, stop.signal, "call-2");
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toHaveLength(1);
    stop.abort();
    await expect(ask).rejects.toThrow("The turn was stopped before the user answered.");
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toEqual([]);
  });
});

describe("a database moved to the trash", () => {
  it("stops its running turn and subagents, closes their browsers, and the window says why", async () => {
    const t = turnsCloud();
    const clock = new ManualClock();
    const scheduler = new Scheduler(clock);
    const closed: string[] = [];
    const browsers = { ids: () => [], get: () => undefined, closeAgent: async (agent: string) => void closed.push(agent) };
    const { turns } = await openWindow(LOCAL_DB, t, clock, { scheduler, browsers });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    act(() => [{ type: "start" } as UIMessageChunk, ...textChunks("x", "Reading the claims.", 2)].forEach(turns[0].write));
    await screen.findByText("Reading the claims.");
    const [queuedHere, elsewhere] = scheduler.enqueue([
      { id: "sub-1", parent: LOCAL_AGENT, database: LOCAL_DB, title: "Claim 1", prompt: "p", selection: "none" },
      { id: "sub-2", parent: "other", database: lid("2"), title: "Other", prompt: "p", selection: "none" },
    ]);

    const store = installedStore();
    store.databases[0] = { ...store.databases[0]!, deletedAt: 99 };
    act(() => store.changed({ registry: true }));

    await waitFor(() => expect(turns[0].signal?.aborted).toBe(true));
    expect(await screen.findByText("That database is in the trash. Restore it to continue.")).toBeTruthy();
    expect(scheduler.get(queuedHere!)).toMatchObject({ status: "error", error: "That database is in the trash. Restore it to continue." });
    expect(scheduler.get(elsewhere!)?.status).toBe("queued");
    expect(closed).toEqual(["sub-1"]);
  });
});

describe("the page's agent services", () => {
  it("start once while signed in, accept handed-over turns, and end everything on sign-out", async () => {
    const t = turnsCloud();
    const clock = new ManualClock();
    const device = async () => ({ installation: "inst-1", name: "Lab PC", platform: "linux" as const });
    const first = startPageAgents(pageOptions(t, clock, {} as LocalRouter, { device }));
    expect(startPageAgents(pageOptions(t, clock, {} as LocalRouter, { device }))).toBe(first);
    await first.ready;
    const holder = first.publisher.holder;
    await waitFor(() => expect(t.calls("turns:getManyByDevice").map((c) => c.args)).toEqual([{ device: "inst-1" }]));
    expect(t.calls("turns:release").map((c) => c.args)).toEqual([{ device: "inst-1", holder }]);
    expect(t.calls("turns:getManyByHolder").map((c) => c.args)).toEqual([{ holder }]);
    const open = first.publisher.open({ turn: "t9", agent: "a9" });

    await first.stop();
    expect(pageAgents()).toBeNull();
    expect(open.signal.aborted).toBe(true);
    // The handed-over turns are released under a fresh holder, and no watch hears the cloud any more.
    const releases = t.calls("turns:release").map((c) => c.args);
    expect(releases).toHaveLength(2);
    expect(releases[1]).toMatchObject({ device: "inst-1" });
    expect(releases[1].holder).not.toBe(holder);
    const before = t.cloud.calls.length;
    t.cloud.changed("turns:getManyByDevice");
    t.cloud.changed("turns:getManyByHolder");
    await Promise.resolve();
    expect(t.cloud.calls.length).toBe(before);

    // Signing in again starts afresh, under a new holder.
    const again = startPageAgents(pageOptions(t, clock, {} as LocalRouter));
    expect(again).not.toBe(first);
    expect(again.publisher.holder).not.toBe(holder);
  });
});

describe("a subagent of a device-local conversation asks its parent's window", () => {
  const SUBAGENT = lid("s1");
  const QUESTION = { questions: [{ title: "Which claim should I map first?" }] };

  /** The parent's turn streams in its window while one subagent, run here, asks and reports what it got. */
  async function asking() {
    const t = turnsCloud();
    t.cloud.on("agents:append", () => null);
    const clock = new ManualClock();
    const scheduler = new Scheduler(clock);
    const window = await openWindow(LOCAL_DB, t, clock, { scheduler });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(window.turns).toHaveLength(1));
    act(() => window.turns[0].write({ type: "start" }));

    const received: unknown[] = [];
    scheduler.register("subagent-model", async function* (_first, ctx: RunContext): AsyncIterable<StreamPart> {
      received.push(await ctx.ask(QUESTION));
      yield { type: "text-delta", id: "r", delta: "Mapped." };
    });
    scheduler.enqueue([{ id: SUBAGENT, parent: LOCAL_AGENT, database: LOCAL_DB, title: "Claim mapper", prompt: "Map the claims", selection: "subagent-model" }]);
    await waitFor(() => expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toHaveLength(1));
    return { ...window, t, scheduler, received, appended: () => t.calls("agents:append").map((c) => c.args) };
  }

  it("shows the question under the subagent's name and hands the answer to its run", async () => {
    const { scheduler, received, appended } = await asking();
    expect(await screen.findByText("Claim mapper needs a decision")).toBeTruthy();
    expect(screen.getByText("Which claim should I map first?")).toBeTruthy();
    // While the user decides, the run gives up its place.
    expect(scheduler.get(SUBAGENT)?.status).toBe("waiting");

    fireEvent.change(screen.getByPlaceholderText("Add another response…"), { target: { value: "Claim 3" } });
    fireEvent.click(screen.getByRole("button", { name: "Answer" }));
    await waitFor(() => expect(scheduler.get(SUBAGENT)?.status).toBe("done"));
    expect(received).toEqual([{ answers: [expect.objectContaining({ question: "Which claim should I map first?", custom: "Claim 3" })] }]);
    expect(screen.queryByText("Claim mapper needs a decision")).toBeNull();
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toEqual([]);
    expect(appended()).toEqual([expect.objectContaining({ agent: SUBAGENT, messages: [expect.anything(), expect.objectContaining({ role: "assistant" })] })]);
  });

  it("takes the card away when the subagent is stopped before the answer", async () => {
    const { scheduler, received, appended } = await asking();
    await screen.findByText("Claim mapper needs a decision");
    act(() => scheduler.abort(LOCAL_AGENT));
    await waitFor(() => expect(scheduler.get(SUBAGENT)?.status).toBe("error"));
    expect(received).toEqual([{ error: "The turn was stopped before the user answered." }]);
    expect(screen.queryByText("Claim mapper needs a decision")).toBeNull();
    expect(screen.queryByText("Which claim should I map first?")).toBeNull();
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toEqual([]);
    expect(appended()).toEqual([{ agent: SUBAGENT, messages: [], error: RUN_TEXTS.cancelled }]);
  });

  it("keeps the question for the parent's next window when its window closes, until the app closes", async () => {
    const { key, scheduler, received } = await asking();
    await screen.findByText("Claim mapper needs a decision");
    act(() => windowStore.getState().close(key));
    expect(screen.queryByText("Which claim should I map first?")).toBeNull();
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toHaveLength(1);
    expect(scheduler.get(SUBAGENT)?.status).toBe("waiting");

    act(() => scheduler.stop());
    await waitFor(() => expect(scheduler.get(SUBAGENT)?.error).toBe(RUN_TEXTS.closed));
    expect(received).toEqual([{ error: "The turn was stopped before the user answered." }]);
    expect(pageAgents()!.publisher.board.cards(LOCAL_AGENT)).toEqual([]);
  });
});
