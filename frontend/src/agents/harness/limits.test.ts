// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LimitContinues } from "./limits";
import { LIMIT_REPEATED, LIMIT_TOO_FAR } from "./texts";

const NOW = 1_700_000_000_000;

describe("usage-limit continues", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function limits() {
    const seen: string[] = [];
    const l = new LimitContinues({
      now: () => NOW,
      banner: (text, until) => seen.push(`banner ${text} ${until ?? "-"}`),
      resume: () => seen.push("resume"),
      fail: (text) => seen.push(`fail ${text}`),
    });
    return { l, seen };
  }

  it.each([
    ["a known reset waits until then plus 5 s", NOW + 60_000, 65_000],
    ["without a reset it waits 15 minutes", undefined, 900_000],
  ])("%s", (_name, until, delay) => {
    const { l, seen } = limits();
    l.hit("Limit", until);
    vi.advanceTimersByTime(delay - 1);
    expect(seen).toEqual([`banner Limit ${until ?? "-"}`]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual([`banner Limit ${until ?? "-"}`, "banner  -", "resume"]);
    expect(l.armed).toBe(false);
  });

  it("fails at once when the reset is more than a week out", () => {
    const { l, seen } = limits();
    l.hit("Weekly limit", NOW + 9 * 86_400_000);
    expect(seen).toEqual([`fail Weekly limit\n\n${LIMIT_TOO_FAR}`]);
    expect(l.armed).toBe(false);
  });

  it("stops at the fourth limit of a turn, and counts again after a normal end", () => {
    const { l, seen } = limits();
    for (let i = 0; i < 3; i++) {
      l.hit("Limit");
      vi.runOnlyPendingTimers();
    }
    l.hit("Limit");
    expect(seen.at(-1)).toBe(`fail Limit\n\n${LIMIT_REPEATED}`);
    l.reset();
    l.hit("Limit");
    expect(seen.at(-1)).toBe("banner Limit -");
    l.clear();
    vi.runOnlyPendingTimers();
    expect(seen.at(-1)).toBe("banner Limit -");
  });
});
