// @vitest-environment node
import { describe, expect, it } from "vitest";
import { FailureRun, failureKey, failureText, PATIENCE, retryDelay } from "./failures";

describe("failures", () => {
  it.each([
    ["two request ids", "[Request ID: 8f3a21] Server Error", "[Request ID: 77bc0] Server Error", true],
    ["numbers in the text", "write 12 failed after 340 ms", "write 9 failed after 1 ms", true],
    ["different faults", "Server Error", "Document too large", false],
    ["a word instead of a number", "turn 12 gone", "turn x gone", false],
  ])("%s", (_name, a, b, same) => {
    expect(failureKey(new Error(a)) === failureKey(new Error(b))).toBe(same);
  });

  it("prefers the backend's own text and strips the request-id note", () => {
    expect(failureText(Object.assign(new Error("[Request ID: 1] Uncaught ConvexError"), { data: "Turn not found" }))).toBe("Turn not found");
    expect(failureText(new Error("[Request ID: abc]   Server Error"))).toBe("Server Error");
  });

  it("waits 1,500 ms, doubling to at most 30,000 ms", () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(retryDelay)).toEqual([1_500, 3_000, 6_000, 12_000, 24_000, 30_000, 30_000]);
  });

  it("gives up on the fifth same failure in a row, counting afresh after another fault", () => {
    const run = new FailureRun(PATIENCE.other, () => 0);
    const verdicts = ["E 1", "E 2", "other", "E 3", "E 4", "E 5", "E 6", "E 7"].map((t) => run.failed(new Error(t)));
    expect(verdicts).toEqual([false, false, false, false, false, false, false, true]);
  });

  it.each([
    ["registered", PATIENCE.registered],
    ["not registered", PATIENCE.other],
  ])("retries sign-in failures until the patience of a %s computer has passed", (_name, patience) => {
    let now = 0;
    const run = new FailureRun(patience, () => now);
    const signedOut = new Error("[Request ID: 5] Unauthenticated");
    for (; now < patience; now += 30_000) expect(run.failed(signedOut)).toBe(false);
    expect(run.failed(signedOut)).toBe(true);
  });
});
