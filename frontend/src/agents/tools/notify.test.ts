// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MIXED_LIST, NO_MESSAGE, recipients, validateNotify } from "./notify";

const root = recipients("root", undefined);
const child = recipients("child", undefined);
const ids = (n: number) => Array.from({ length: n }, (_, i) => `agent${i}`);

describe("notify validation", () => {
  it.each<[string, unknown, ReturnType<typeof recipients>, unknown]>([
    ["an audience", { to: "me", message: " Done " }, root, { kind: "audience", to: "me", message: "Done" }],
    ["trimmed unique agent ids", { to: [" a1 ", "a1", "", "a2"], message: "x", urgent: false }, root, { kind: "agents", to: ["a1", "a2"], message: "x" }],
    ["urgent only when true", { to: ["a1"], message: "x", urgent: true }, root, { urgent: true }],
    ["addresses with a database", { to: ["a@b.co"], message: "x", database: "db1", subject: "Hi" }, root, { kind: "emails", email: { subject: "Hi", database: "db1" } }],
    ["mixed lists", { to: ["a@b.co", "agent1"], message: "x" }, root, { error: MIXED_LIST }],
    ["bad addresses", { to: ["a@b"], message: "x", database: "d" }, root, { error: "a@b is not an email address." }],
    ["26 agent ids", { to: ids(26), message: "x" }, root, { error: "to takes 1 to 25 agent ids, and this call gave 26." }],
    ["no message", { to: "me", message: "  " }, root, { error: NO_MESSAGE }],
    ["a long message", { to: ["a1"], message: "m".repeat(4_001) }, root, { error: expect.stringMatching(/^This message is 4001 characters, and a message holds at most 4000\./) }],
    ["a long line to siblings", { to: "siblings", message: "m".repeat(601) }, child, { error: expect.stringMatching(/^A line to siblings holds at most 600 characters, and this one is 601\./) }],
    ["an audience the role lacks (root)", { to: "parent", message: "x" }, root, { error: "Give to as 'me', or a list of agent ids or of email addresses. A list goes in an array, even with one entry." }],
    ["an audience the role lacks (child)", { to: "members", message: "x" }, child, { error: "Give to as 'parent', 'siblings', 'me', or a list of agent ids. A list goes in an array, even with one entry." }],
    ["addresses from a subagent", { to: ["a@b.co"], message: "x" }, child, { error: expect.stringMatching(/^Give to as /) }],
    ["e-mail off", { to: "me", message: "x" }, recipients("root", "off"), { error: "Give to as a list of agent ids. A list goes in an array, even with one entry." }],
  ])("%s", (_name, input, r, expected) => expect(validateNotify(input, r)).toMatchObject(expected as object));

  it.each([
    [{ subject: "s".repeat(101) }, "subject is one line of 1 to 100 characters."],
    [{ subject: "a\nb" }, "subject is one line of 1 to 100 characters."],
    [{ blocks: [] }, "blocks holds 1 to 24 blocks."],
    [{ blocks: Array(25).fill({ type: "text", text: "t" }) }, "blocks holds 1 to 24 blocks."],
    [{ blocks: Array(3).fill({ type: "button", label: "Go", link: "https://x.co" }) }, "An e-mail holds at most 2 buttons."],
    [{ blocks: [{ type: "heading", text: "h".repeat(81) }] }, "A heading holds 1 to 80 characters of text."],
  ])("checks e-mail fields %o", (fields, error) => {
    expect(validateNotify({ to: "me", message: "x", ...fields }, root)).toEqual({ error });
  });
});
