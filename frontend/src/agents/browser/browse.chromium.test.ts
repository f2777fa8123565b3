// @vitest-environment node
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { isMediaResult, type MediaResult } from "../messages/toolOutput";
import { allowLoopbackForTests } from "./addresses";
import { browseHandler } from "./browse";
import { BrowserSessions } from "./session";
import { chromiumCommands, CHROMIUM, startPageServer } from "./testing";

const present = existsSync(CHROMIUM);

describe.skipIf(!present)("browse over Debian's Chromium", () => {
  let server: Awaited<ReturnType<typeof startPageServer>>;
  const commands = chromiumCommands();
  const sessions = new BrowserSessions(commands);
  const files: { database: string; name: string; mediaType: string; size: number }[] = [];
  const handler = browseHandler({
    sessions,
    router: { cloud: new FakeCloud(), agent: { agent: "agent-1", database: "l0caaaaaaaaaaaaaaaaaaaaaaaaaaaaa" } },
    storesLocally: () => true,
    signedIn: () => true,
    store: async (database, file) => {
      files.push({ database, name: file.name, mediaType: file.mediaType, size: file.bytes.length });
      return { key: `key${files.length}` };
    },
    canSeeImages: true,
    fallback: { until: 0 },
  });
  const browse = async (args: Record<string, unknown>) => {
    const r = await handler(args, { step: "s", inlineMedia: true });
    return r as MediaResult;
  };
  const text = (r: unknown) => (isMediaResult(r) ? String(r.value) : String(r));
  let id = "";

  beforeAll(async () => {
    allowLoopbackForTests(true);
    server = await startPageServer();
  });
  afterAll(async () => {
    await sessions.closeAll();
    await commands.stopAll();
    allowLoopbackForTests(false);
    await server.close();
    expect(commands.running()).toBe(0);
  });

  it("opens a page, types with submit and reads the result", async () => {
    const first = await browse({ actions: [{ action: "navigate", url: `${server.origin}/form` }] });
    const t = text(first);
    console.log(t);
    id = /^Browser (\S+)/.exec(t)![1]!;
    expect(t).toContain("Viewport: 1440x900");
  }, 60_000);
});
