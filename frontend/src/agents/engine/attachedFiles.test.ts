// @vitest-environment node
import { describe, expect, it } from "vitest";
import { acceptsOf, attachmentKind, attachmentsAsText, UNREADABLE } from "./attachedFiles";
import type { ChatMessage } from "./types";

describe("attached files a model cannot take", () => {
  it.each([
    ["application/pdf", "pdf"],
    ["image/png", "image"],
    ["text/markdown", "text"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "files"],
  ])("%s is a %s attachment", (type, kind) => expect(attachmentKind(type)).toBe(kind));

  it.each<[string, string, boolean]>([
    ["deepseek-by-zentrova:deepseek/deepseek-v4-pro", "application/pdf", false],
    ["qwen-by-zentrova:qwen/qwen3.8-27b", "image/png", true],
    ["qwen-by-zentrova:qwen/qwen3.8-27b", "application/pdf", false],
    ["anthropic-key:claude-sonnet-5-5", "application/pdf", true],
  ])("%s takes %s: %s", (selection, type, taken) => expect(acceptsOf(selection)?.(type)).toBe(taken));

  it("stands in for a stored PDF with its markdown and for anything else with its name", async () => {
    const m: ChatMessage = {
      id: "u1",
      role: "user",
      parts: [
        { type: "text", text: "Compare these" },
        { type: "file", mediaType: "application/pdf", filename: "spec.pdf", mediaKey: "k1" },
        { type: "file", mediaType: "image/png", filename: "fig.png", mediaKey: "k2" },
        { type: "file", mediaType: "application/pdf", filename: "gone.pdf", mediaKey: "k3" },
      ],
    };
    const text = await attachmentsAsText(async (key) => (key === "k1" ? "# Gear train" : null))(m);
    expect(text).toBe(["[Attached file: spec.pdf, converted to markdown]\n\n# Gear train", UNREADABLE("fig.png"), UNREADABLE("gone.pdf")].join("\n\n"));
  });
});
