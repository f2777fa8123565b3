import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useMemo } from "react";
import type { ChatTransport, UIMessage, UIMessageChunk } from "ai";
import { FakeCloud } from "../../cloud/fake";
import { useLocalData } from "../../local/hooks";
import { defaultAiSetup, useAiSetupStore } from "../../settings/aiSetup";
import { usePreferencesStore } from "../../settings/preferences";
import { databaseEntry, installFakeStore, lid, type FakeStore } from "../../test/fakeStore";
import { renderViews } from "../../test/viewHarness";
import { AgentWindowView, WindowServicesProvider } from "./AgentWindowView";
import { desktopWindowServices } from "./desktop";
import { setFollowUpProvider } from "../engine/followUp";
import { windowStore } from "./store";
import { ManualClock } from "./testing";

const DB = lid("1");
const AGENT = lid("a1");

/** A turn engine the test speaks for: each send opens a stream the test writes and ends. */
function scriptedTransport() {
  const turns: { messages: UIMessage[]; write(c: UIMessageChunk): void; end(): void; aborted: boolean }[] = [];
  const transport: ChatTransport<UIMessage> = {
    async sendMessages({ messages, abortSignal }) {
      let controller!: ReadableStreamDefaultController<UIMessageChunk>;
      const stream = new ReadableStream<UIMessageChunk>({ start: (c) => void (controller = c) });
      const turn = {
        messages: structuredClone(messages),
        aborted: false,
        write: (c: UIMessageChunk) => controller.enqueue(c),
        end: () => controller.close(),
      };
      abortSignal?.addEventListener("abort", () => {
        turn.aborted = true;
        controller.error(new DOMException("aborted", "AbortError"));
      });
      turns.push(turn);
      return stream;
    },
    reconnectToStream: async () => null,
  };
  return { transport, turns };
}

const reply = (text: string): UIMessageChunk[] => [
  { type: "start" },
  { type: "text-start", id: "t" },
  { type: "text-delta", id: "t", delta: text },
  { type: "text-end", id: "t" },
];

let store: FakeStore;
beforeEach(() => {
  store = installFakeStore();
  store.databases.push(databaseEntry(DB));
  store.mutations.set("agents:insert", AGENT);
  store.mutations.set("agents:append", null);
  useAiSetupStore.setState({ setup: { ...defaultAiSetup(), connected: ["anthropic-key"] } });
  usePreferencesStore.setState({ storageChoice: true, selection: { provider: "anthropic-key", model: "claude-sonnet-5-5" } });
});
afterEach(() => {
  for (const w of windowStore.getState().windows) windowStore.getState().close(w.key);
});

async function openWindow(cloud = new FakeCloud(), onlyOnDatabase = false, connectors?: { id: string; name: string }[]) {
  const scripted = scriptedTransport();
  const key = windowStore.getState().open(DB, { prompt: "Summarise the claims" });
  function Host() {
    const { router, cloud } = useLocalData();
    const services = useMemo(() => {
      const made = desktopWindowServices({ router, cloud, transport: () => scripted.transport });
      return connectors ? { ...made, connectors: async () => connectors } : made;
    }, [router, cloud]);
    return (
      <WindowServicesProvider services={services}>
        <AgentWindowView windowKey={key} />
      </WindowServicesProvider>
    );
  }
  const routes = onlyOnDatabase ? [{ path: `/${DB}`, element: <Host /> }, { path: "*", element: <p>Library</p> }] : [{ path: "*", element: <Host /> }];
  const views = await renderViews(`/${DB}`, cloud, { routes });
  return { ...views, ...scripted, key };
}

describe("an agent window on a device-local database", () => {
  it("starts the conversation, queues a message typed mid-turn and sends it when the turn ends", async () => {
    const { turns, key } = await openWindow();
    const box = screen.getByRole("textbox", { name: "Message the agent…" }) as HTMLTextAreaElement;
    expect(box.value).toBe("Summarise the claims");
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    // The window's seed names the new conversation, so its avatar stays the same once it exists.
    const seed = windowStore.getState().windows.find((w) => w.key === key)!.seed;
    expect(store.mutated().find((m) => m.fnName === "agents:insert")!.args).toEqual({ database: DB, seed });
    expect(windowStore.getState().windows.find((w) => w.key === key)).toMatchObject({ agentId: AGENT, prompt: "" });
    expect(turns[0].messages.map((m) => m.role)).toEqual(["user"]);

    act(() => reply("Claim 1 covers **a sensor**.").forEach(turns[0].write));
    expect(await screen.findByText("a sensor")).toBeTruthy();

    fireEvent.change(box, { target: { value: "And claim 2?" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    const queued = await screen.findByRole("list", { name: "Queued" });
    expect(queued.textContent).toContain("And claim 2?");
    expect(turns).toHaveLength(1);

    act(() => {
      turns[0].write({ type: "finish" });
      turns[0].end();
    });
    await waitFor(() => expect(turns).toHaveLength(2));
    expect(turns[1].messages.map((m) => m.role)).toEqual(["user", "assistant", "user"]);
    expect(screen.queryByRole("list", { name: "Queued" })).toBeNull();

    // Stop aborts the turn running here; a device-local conversation asks the cloud nothing.
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    await waitFor(() => expect(turns[1].aborted).toBe(true));
  });

  it("gives the conversation the connectors chosen in its window", async () => {
    const docs = lid("c1");
    const { turns, key } = await openWindow(new FakeCloud(), false, [{ id: docs, name: "Docs server" }]);
    const focused = () => windowStore.getState().windows.find((w) => w.key === key)!.focused;
    const before = focused();
    fireEvent.keyDown(screen.getByRole("button", { name: "Connectors" }), { key: "Enter" });
    const item = await screen.findByRole("menuitemcheckbox", { name: "Docs server" });
    fireEvent.focus(item);
    fireEvent.click(item);
    await waitFor(() => expect(windowStore.getState().connectors[key]).toEqual([docs]));
    // Focus inside the open menu does not bring the window forward, which would hand the keyboard to the composer.
    expect(focused()).toBe(before);
    expect(screen.getByRole("menuitemcheckbox", { name: "Docs server" })).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    expect(store.mutated().find((m) => m.fnName === "agents:insert")!.args).toMatchObject({ database: DB, connectors: [docs] });
  });

  it("offers a follow-up once a reply here ended, and puts it in the message box", async () => {
    const asked: { role: string; text: string }[][] = [];
    setFollowUpProvider(async (messages) => (asked.push([...messages]), "Chart claim 2 next"));
    try {
      const { turns } = await openWindow();
      fireEvent.click(screen.getByRole("button", { name: "Send" }));
      await waitFor(() => expect(turns).toHaveLength(1));
      act(() => reply("Claim 1 reads on the sensor.").forEach(turns[0].write));
      expect(screen.queryByRole("button", { name: "Chart claim 2 next" })).toBeNull();
      act(() => {
        turns[0].write({ type: "finish" });
        turns[0].end();
      });
      fireEvent.click(await screen.findByRole("button", { name: "Chart claim 2 next" }));
      expect((screen.getByRole("textbox", { name: "Message the agent…" }) as HTMLTextAreaElement).value).toBe("Chart claim 2 next");
      expect(screen.queryByRole("button", { name: "Chart claim 2 next" })).toBeNull();
      expect(asked[0]).toEqual([
        { role: "user", text: "Summarise the claims" },
        { role: "assistant", text: "Claim 1 reads on the sensor." },
      ]);
    } finally {
      setFollowUpProvider(async () => "");
    }
  });

  it("puts the skills for what the database holds first in an empty conversation, and sends with the chosen one", async () => {
    store.databases[0] = databaseEntry(DB, { counts: { patent: 3, product: 1 } });
    const { turns, key } = await openWindow();
    const group = await screen.findByRole("group", { name: "Suggested skills" });
    fireEvent.click(within(group).getByRole("button", { name: "Infringement Claim Charting" }));
    expect(windowStore.getState().windows.find((w) => w.key === key)!.skills).toEqual(["infringement-claim-charting"]);
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    expect(store.mutated().find((m) => m.fnName === "agents:insert")!.args).toMatchObject({ skills: ["infringement-claim-charting"] });
    expect(screen.queryByRole("group", { name: "Suggested skills" })).toBeNull();
  });

  it("a queued message can be taken back before the turn ends", async () => {
    const { turns } = await openWindow();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    act(() => reply("Working on it").forEach(turns[0].write));
    const box = screen.getByRole("textbox", { name: "Message the agent…" });
    fireEvent.change(box, { target: { value: "Never mind" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    fireEvent.click(await screen.findByRole("button", { name: "Remove" }));
    act(() => {
      turns[0].write({ type: "finish" });
      turns[0].end();
    });
    await waitFor(() => expect(screen.queryByRole("button", { name: "Stop" })).toBeNull());
    expect(turns).toHaveLength(1);
  });

  it("renders replies without raw HTML and opens links in the system browser", async () => {
    const { turns } = await openWindow();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    act(() => reply('See <b>bold</b><img src=x onerror="alert(1)"> and [the register](https://register.example/ep1).').forEach(turns[0].write));
    await screen.findByRole("link", { name: "the register" });
    const answer = document.querySelector("[data-role=assistant]")!;
    expect(answer.querySelector("b, img")).toBeNull();
    expect(answer.textContent).toContain("<b>bold</b>");
    fireEvent.click(screen.getByRole("link", { name: "the register" }));
    await waitFor(() => expect(store.bridge.namesCalled("plugin:opener|open_url")).toEqual([{ url: "https://register.example/ep1" }]));
  });

  it("shows who said what, each tool call with its arguments and its result or error, and a status line that tells the truth", async () => {
    const { turns } = await openWindow();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(turns).toHaveLength(1));
    act(() =>
      [
        { type: "start" },
        { type: "tool-input-start", toolCallId: "c1", toolName: "execute" },
        { type: "tool-input-available", toolCallId: "c1", toolName: "execute", input: { code: "await createAttribute({ name: 'Torque' })" } },
        { type: "tool-input-available", toolCallId: "c2", toolName: "open", input: { view: "table" } },
      ].forEach((c) => turns[0].write(c as UIMessageChunk)),
    );
    expect((await screen.findByRole("status")).textContent).toBe("Working…");
    const execute = () => document.querySelector("[data-tool=execute]")!;
    await waitFor(() => expect(execute().getAttribute("data-tool-state")).toBe("running"));
    expect(execute().textContent).toContain("createAttribute");
    act(() =>
      [
        { type: "tool-output-available", toolCallId: "c1", output: { attribute: "l0cattr" } },
        { type: "tool-output-error", toolCallId: "c2", errorText: "Page p1 not found." },
        ...reply("Added the Torque column.").slice(1),
        { type: "finish" },
      ].forEach((c) => turns[0].write(c as UIMessageChunk)),
    );
    act(() => turns[0].end());
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Finished"));
    expect(execute().getAttribute("data-tool-state")).toBe("done");
    expect(within(execute() as HTMLElement).getByRole("region", { name: "Result" }).textContent).toContain('"attribute": "l0cattr"');
    const failed = document.querySelector("[data-tool=open]") as HTMLElement;
    expect(failed.getAttribute("data-tool-state")).toBe("failed");
    expect(within(failed).getByRole("region", { name: "Error" }).textContent).toContain("Page p1 not found.");
    const authors = [...document.querySelectorAll("[data-role]")].map((m) => [m.getAttribute("data-role"), m.querySelector("[data-author]")!.textContent]);
    expect(authors).toEqual([
      ["user", "You"],
      ["assistant", "Agent"],
    ]);
    // Subagents have their own, headed panel: its empty line is not the conversation's status.
    const panel = screen.getByRole("region", { name: "Subagents" });
    expect(within(panel).getByRole("heading", { name: "Subagents" })).toBeTruthy();
  });

  it("keeps what the user was writing when the page changes and the window comes back", async () => {
    const { router } = await openWindow(new FakeCloud(), true);
    fireEvent.change(screen.getByRole("textbox", { name: "Message the agent…" }), { target: { value: "Compare claim 4 with the gearbox" } });
    await act(() => router.navigate("/library"));
    expect(screen.queryByRole("textbox", { name: "Message the agent…" })).toBeNull();
    await act(() => router.navigate(`/${DB}`));
    expect((screen.getByRole("textbox", { name: "Message the agent…" }) as HTMLTextAreaElement).value).toBe("Compare claim 4 with the gearbox");
  });
});

describe("an agent window on a conversation the cloud records", () => {
  const REMOTE = "agent-remote-1";
  const FOUR_MINUTES = 4 * 60_000;

  /** A window on the conversation whose current turn the cloud answers with `turn()`; the clock moves by hand. */
  async function watchRemote(turn: () => Record<string, unknown> | null) {
    const cloud = new FakeCloud().on("turns:getByAgent", () => turn());
    const clock = new ManualClock();
    const key = windowStore.getState().open("start", { agentId: REMOTE });
    function Host() {
      const { router, cloud } = useLocalData();
      const services = useMemo(() => ({ ...desktopWindowServices({ router, cloud, transport: () => scriptedTransport().transport }), clock, holder: () => "holder-here" }), [router, cloud]);
      return (
        <WindowServicesProvider services={services}>
          <AgentWindowView windowKey={key} />
        </WindowServicesProvider>
      );
    }
    await renderViews("/start", cloud, { routes: [{ path: "*", element: <Host /> }] });
    return { cloud, clock };
  }
  const notice = () => screen.queryAllByRole("alert").map((a) => a.textContent);

  it("names the computer a streaming turn runs on once it was last seen over 3 minutes ago, and drops it when the computer is seen again", async () => {
    let seenAt = -FOUR_MINUTES;
    let state = "running";
    const { cloud, clock } = await watchRemote(() => ({ turn: "turn-1", state, seenAt, runner: { kind: "device", device: "dev-2" }, device: { name: "Lab PC" } }));
    await waitFor(() => expect(notice()).toEqual(["Lab PC is not responding."]));
    expect(cloud.calls.find((c) => c.name === "turns:getByAgent")!.args).toEqual({ agent: REMOTE, holder: "holder-here" });

    // Output again: the notice goes at once.
    seenAt = clock.now();
    act(() => cloud.changed("turns:getByAgent"));
    await waitFor(() => expect(notice()).toEqual([]));
    // Silent again: the check every 30 s finds it late only once 180,000 ms have passed.
    act(() => clock.advance(180_000));
    expect(notice()).toEqual([]);
    act(() => clock.advance(30_000));
    expect(notice()).toEqual(["Lab PC is not responding."]);

    // The turn ended: nothing is watched any more.
    state = "completed";
    act(() => cloud.changed("turns:getByAgent"));
    await waitFor(() => expect(notice()).toEqual([]));
    expect(clock.pending).toBe(0);
  });

  it.each([
    { what: "a browser tab", runner: { kind: "client", holder: "holder-elsewhere" }, shown: ["The browser tab is not responding."] },
    { what: "this page", runner: { kind: "client", holder: "holder-here" }, shown: [] },
    { what: "the cloud", runner: { kind: "cloud", model: "claude-x" }, shown: [] },
  ])("a late turn held by $what shows the notice only for another computer", async ({ runner, shown }) => {
    const { clock } = await watchRemote(() => ({ turn: "turn-1", state: "running", seenAt: -FOUR_MINUTES, runner }));
    await waitFor(() => expect(notice()).toEqual(shown));
    act(() => clock.advance(60_000));
    expect(notice()).toEqual(shown);
  });
});
