// @vitest-environment node
import { strToU8 } from "fflate";
import { describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import type { ChatMessage } from "../engine/types";
import { fromBytes, type AttachFile } from "./attachments";
import type { PendingAttachment, Stored } from "./convert";
import { MessageQueue } from "./queue";
import type { Published } from "../publish";
import { Sender, type SendRequest, type SendSelection } from "./send";

const LOCAL_DB = `l0c${"d".repeat(29)}`;
const LOCAL_AGENT = `l0c${"a".repeat(29)}`;
const hosted: SendSelection = { provider: "claude-by-zentrova", model: "claude-sonnet-5-5", runsInCloud: true };
const ownKey: SendSelection = { provider: "anthropic-key", model: "claude-sonnet-5-5" };
const delegated: SendSelection = { provider: "claude-cli", model: "claude-sonnet-5-5", account: "acc", delegateTo: "dev-2" };

function setup(options: { signIn?: string; upload?: (file: AttachFile) => Stored; createDatabase?: () => Promise<string> } = {}) {
  const cloud = new FakeCloud();
  const shown: { message: ChatMessage; previews: string[] }[] = [];
  const started: { message: ChatMessage; recorded?: Published }[] = [];
  const published: unknown[] = [];
  const signIns: boolean[] = [];
  const withdrawn: string[] = [];
  const queue = new MessageQueue();
  cloud.on("agents:insert", () => LOCAL_AGENT);
  cloud.on("turns:send", () => ({ agent: "agent-c", turn: "turn-c" }));
  const sender = new Sender({
    cloud,
    queue,
    now: () => 1_000,
    newId: () => "m1",
    show: (message, previews) => shown.push({ message: structuredClone(message), previews: previews.map((f) => f.name) }),
    withdraw: (id) => withdrawn.push(id),
    createDatabase: options.createDatabase ?? (async () => LOCAL_DB),
    upload: async (db, file) => (options.upload ? options.upload(file) : { mediaKey: `media-${file.name}`, db, size: file.size }),
    pdfMarkdown: async (file, stored) => `markdown of ${file.name} at ${stored.mediaKey}`,
    signIn: async (fresh) => {
      signIns.push(fresh);
      return options.signIn ?? null;
    },
    publish: async (args) => {
      published.push(args);
      return { agent: "agent-p", turn: "turn-p", reply: "reply-p", labels: 2 };
    },
    start: (message, recorded) => started.push({ message, recorded }),
  });
  return { cloud, sender, shown, withdrawn, started, published, signIns, queue };
}

const request = (over: Partial<SendRequest>): SendRequest => ({
  text: " hello ",
  attachments: [],
  conversation: { busy: false },
  selection: ownKey,
  cloudStorage: true,
  zone: "Europe/Berlin",
  ...over,
});

const mutations = (cloud: FakeCloud) => cloud.calls.filter((c) => c.kind === "mutation").map((c) => [c.name, c.args]);

describe("sending", () => {
  it("runs a hosted model's turn in the cloud with the fields the cloud reads", async () => {
    const { cloud, sender } = setup();
    const out = await sender.send(
      request({
        selection: hosted,
        conversation: { database: "db-cloud", agent: "agent-1", busy: false },
        skills: ["freedom-to-operate"],
        withheld: ["products"],
        thinking: "high",
        view: { page: "p1" },
      }),
    );
    expect(out).toEqual({ kind: "cloud", place: "cloud", agent: "agent-c", turn: "turn-c", database: "db-cloud" });
    expect(mutations(cloud)).toEqual([
      [
        "turns:send",
        {
          agent: "agent-1",
          message: { id: "m1", role: "user", parts: [{ type: "text", text: "hello" }], metadata: { sentAt: 1_000, view: { page: "p1" } } },
          skills: ["freedom-to-operate"],
          connectors: [],
          withheld: ["products"],
          readonly: false,
          thinking: "high",
          runner: { kind: "cloud", model: "claude-sonnet-5-5" },
          zone: "Europe/Berlin",
        },
      ],
    ]);
  });

  it("hands a turn to another computer, with the seed and database of a new conversation", async () => {
    const { cloud, sender } = setup();
    await sender.send(request({ selection: delegated, conversation: { database: "db-cloud", seed: "seed-1", busy: false } }));
    const [, args] = mutations(cloud)[0] as [string, Record<string, unknown>];
    expect(args).toMatchObject({
      seed: "seed-1",
      database: "db-cloud",
      runner: { kind: "device", device: "dev-2", provider: "claude-cli", model: "claude-sonnet-5-5", account: "acc" },
    });
    expect(args.agent).toBeUndefined();
  });

  it("starts a device-local conversation with agents:insert, then queues while a turn runs", async () => {
    const { cloud, sender, started, queue, signIns } = setup();
    const first = await sender.send(request({ conversation: { database: LOCAL_DB, busy: false }, skills: ["s1"] }));
    expect(first).toEqual({ kind: "started", agent: LOCAL_AGENT, database: LOCAL_DB });
    expect(mutations(cloud)).toEqual([["agents:insert", { database: LOCAL_DB, skills: ["s1"] }]]);
    expect(started.map((s) => s.message.parts)).toEqual([[{ type: "text", text: "hello" }]]);
    expect(signIns).toEqual([false]);

    const second = await sender.send(request({ text: "and this", conversation: { database: LOCAL_DB, agent: LOCAL_AGENT, busy: true } }));
    expect(second.kind).toBe("queued");
    expect(started).toHaveLength(1);
    expect(queue.items.map((q) => q.message.parts)).toEqual([[{ type: "text", text: "and this" }]]);
  });

  it("records a turn that runs here in a cloud-stored conversation through the publisher, after the sign-in", async () => {
    const { sender, published, started } = setup();
    const out = await sender.send(request({ conversation: { database: "db-cloud", agent: "agent-1", busy: false }, connectors: ["c1"], readonly: true }));
    expect(out).toEqual({ kind: "published", recorded: { agent: "agent-p", turn: "turn-p", reply: "reply-p", labels: 2 }, database: "db-cloud" });
    expect(published).toEqual([
      expect.objectContaining({ agent: "agent-1", database: "db-cloud", skills: [], connectors: ["c1"], withheld: [], readonly: true }),
    ]);
    expect(started[0].recorded?.turn).toBe("turn-p");
  });

  it("creates a database for a conversation with files, uploads them and converts a PDF that has no cloud key", async () => {
    const { sender, started, shown } = setup();
    const attachments: PendingAttachment[] = [
      { file: fromBytes("spec.pdf", strToU8("%PDF-1.7")) },
      { file: fromBytes("fig.png", new Uint8Array(3)) },
    ];
    const out = await sender.send(request({ text: "", attachments }));
    expect(out).toMatchObject({ kind: "started", database: LOCAL_DB });
    expect(shown[0].previews).toEqual(["fig.png"]);
    expect(started[0].message.parts).toEqual([
      {
        type: "text",
        text: "[Attached file: spec.pdf, converted to markdown]\n\nmarkdown of spec.pdf at media-spec.pdf",
        attachment: { filename: "spec.pdf", mediaType: "application/pdf", size: 8 },
      },
      { type: "file", mediaType: "image/png", filename: "fig.png", url: "", size: 3, mediaKey: "media-fig.png" },
    ]);
  });

  it.each([
    { what: "model settings still loading", over: { selection: null }, error: "Still loading model settings. Try again in a moment." },
    {
      what: "a cloud conversation while cloud storage is off",
      over: { cloudStorage: false, conversation: { database: "db-cloud", busy: false } },
      error: "This chat or its database is stored in the cloud. Set the default storage location to Cloud to chat in it.",
    },
    {
      what: "a selection the cloud cannot record",
      over: { selection: { ...ownKey, refusal: "That computer is not signed in to the subscription this agent asked for. Pick another one." }, conversation: { database: "db-cloud", busy: false } },
      error: "That computer is not signed in to the subscription this agent asked for. Pick another one.",
    },
    {
      what: "another computer for a device-local database",
      over: { selection: delegated, conversation: { database: LOCAL_DB, busy: false } },
      error: "This database is stored here, so this chat cannot run on another computer. Pick a model that runs here.",
    },
    {
      what: "a database that cannot be made",
      over: { cloudStorage: false },
      deps: { createDatabase: async () => Promise.reject(new Error("disk")) },
      error: "Could not create a database for this chat.",
    },
    {
      what: "failed uploads",
      over: { attachments: [{ file: fromBytes("a.txt", strToU8("a")) }, { file: fromBytes("b.txt", strToU8("b")) }] },
      deps: { upload: () => { throw new Error("io"); } },
      error: "2 files could not be uploaded. Retry or remove them, then send again.",
    },
    { what: "an expired sign-in", over: { conversation: { database: LOCAL_DB, busy: false } }, deps: { signIn: "Your subscription sign-in has expired." }, error: "Your subscription sign-in has expired." },
  ])("refuses $what", async ({ over, deps, error }) => {
    const { sender, started, shown, withdrawn } = setup(deps);
    await expect(sender.send(request(over as Partial<SendRequest>))).rejects.toThrow(error);
    expect(started).toEqual([]);
    // A message shown at once is taken back when it is refused after all.
    expect(withdrawn).toEqual(shown.map((s) => s.message.id));
  });

  it("shows the backend's own text when turns.send fails, else the fixed one", async () => {
    const { cloud, sender } = setup();
    cloud.on("turns:send", () => {
      throw Object.assign(new Error("Server Error"), { data: "This agent is archived." });
    });
    await expect(sender.send(request({ selection: hosted, conversation: { database: "db", busy: false } }))).rejects.toThrow("This agent is archived.");
    cloud.on("turns:send", () => {
      throw new Error("[Request ID: 1] Server Error");
    });
    await expect(sender.send(request({ selection: hosted, conversation: { database: "db", busy: false } }))).rejects.toThrow("Could not send the message.");
  });

  it("does nothing for an empty message or a second send while one is prepared", async () => {
    const { sender, cloud } = setup();
    let release: (() => void) | undefined;
    cloud.on("turns:send", () => new Promise((r) => (release = () => r({ agent: "a", turn: "t" }))));
    expect(await sender.send(request({ text: "  " }))).toEqual({ kind: "nothing" });
    const first = sender.send(request({ selection: hosted, conversation: { database: "db", busy: false } }));
    expect(await sender.send(request({ selection: hosted, conversation: { database: "db", busy: false } }))).toEqual({ kind: "nothing" });
    await vi.waitFor(() => expect(release).toBeDefined());
    release!();
    expect((await first).kind).toBe("cloud");
  });
});
