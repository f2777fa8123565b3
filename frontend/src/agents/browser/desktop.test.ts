import { expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { browserSessions } from "./desktop";

it("drives a browser through the bridge's commands and channel, and closes it when the page goes away", async () => {
  const bridge = installFakeBridge({
    browser_detect: () => ({ found: true, kind: "chrome", path: "/usr/bin/chromium" }),
    browser_launch: (args) => {
      const channel = bridge.channel((args as { onEvent: { toJSON(): string } }).onEvent.toJSON());
      // The first records may come before the launch answers.
      channel.send({ type: "message", data: JSON.stringify({ method: "Target.targetCreated", params: {} }) });
      answer = (id, result) => channel.send({ type: "message", data: JSON.stringify({ id, result }) });
      return { id: "l0cdddddddddddddddddddddddddddddd", kind: "chrome", downloadPath: "/tmp/dl" };
    },
    browser_cdp_send: (args) => {
      const { id, method } = JSON.parse((args as { data: string }).data) as { id: number; method: string };
      const results: Record<string, unknown> = {
        "Target.getTargets": { targetInfos: [{ targetId: "T", type: "page" }] },
        "Target.attachToTarget": { sessionId: "S" },
        "Browser.getVersion": { userAgent: "HeadlessChrome/141.0", product: "HeadlessChrome/141.0" },
        "Page.getFrameTree": { frameTree: { frame: { id: "F", url: "about:blank" } } },
      };
      queueMicrotask(() => answer(id, results[method] ?? {}));
      return null;
    },
  });
  let answer: (id: number, result: unknown) => void = () => {};
  const sessions = browserSessions();
  const session = await sessions.open("agent-1", undefined);
  expect(session.id).toBe("l0cdddddddddddddddddddddddddddddd");
  expect(bridge.namesCalled("browser_cdp_send")[0]).toMatchObject({ sessionId: session.id });
  window.dispatchEvent(new Event("pagehide"));
  await expect.poll(() => bridge.namesCalled("browser_close")).toEqual([{ sessionId: session.id }]);
  expect(sessions.ids()).toEqual([]);
});
