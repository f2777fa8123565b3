// @vitest-environment node
import { describe, expect, it } from "vitest";
import { conversationTitle, titleFromText } from "./title";

describe("titles", () => {
  it("come from the opening text without leading commands, cut to 60 characters", () => {
    const eighty = "Which of these patents read on the battery housing we looked at last week in Lyon?";
    const cases: Array<[string, string]> = [
      ["/triage what changed since Monday?", "what changed since Monday?"],
      ["  /triage /deep-dive_2   compare claims ", "compare claims"],
      ["/path/to/file is broken", "/path/to/file is broken"],
      ["/triage", ""],
      [eighty, `${eighty.slice(0, 60)}...`],
      ["x".repeat(60), "x".repeat(60)],
      [`${"x".repeat(59)}😀 tail`, `${"x".repeat(59)}...`],
    ];
    for (const [text, title] of cases) expect([text, titleFromText(text)]).toEqual([text, title]);
  });

  it("read the first user message's own texts, not its attachments", () => {
    const messages = [
      { role: "assistant", parts: [{ type: "text", text: "Welcome" }] },
      {
        role: "user",
        parts: [
          { type: "text", text: "/triage Summarize" },
          { type: "text", text: "[Attached file: a.pdf]", attachment: { filename: "a.pdf" } },
          { type: "file", url: "x" },
          { type: "text", text: "the filing " },
        ],
      },
      { role: "user", parts: [{ type: "text", text: "later" }] },
    ];
    expect(conversationTitle(messages)).toBe("Summarize the filing");
    expect(conversationTitle([{ role: "user", parts: [{ type: "file" }] }])).toBeUndefined();
    expect(conversationTitle([])).toBeUndefined();
  });
});
