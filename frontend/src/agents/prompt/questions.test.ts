// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { ask, normalizeQuestions, NO_QUESTIONS, questionKey, type AskAnswer } from "./questions";

describe("normalizeQuestions", () => {
  it("cleans titles, options and descriptions and applies the switches", () => {
    const normalized = normalizeQuestions({
      questions: [
        {
          title: "  Which   claims\nmatter? ",
          options: [" 1 ", "2", "", "  ", "2", "3", "4", "5", "6", "7", "8", "9"],
          description: `  ${"d".repeat(700)}`,
          multiple: "yes",
        },
        { title: "No options", allowCustom: false, multiple: true },
        { title: "Options, custom off", options: ["a"], allowCustom: false },
        { title: "" },
        { description: "untitled" },
        { title: "x".repeat(250) },
        { title: "Fifth kept question" },
        { title: "Sixth" },
      ],
    });
    expect(normalized).toEqual({
      questions: [
        {
          title: "Which claims matter?",
          options: ["1", "2", "3", "4", "5", "6", "7", "8"],
          description: "d".repeat(600),
          multiple: false,
          allowCustom: true,
        },
        { title: "No options", options: [], multiple: true, allowCustom: true },
        { title: "Options, custom off", options: ["a"], multiple: false, allowCustom: false },
        { title: "x".repeat(200), options: [], multiple: false, allowCustom: true },
      ],
    });
  });

  it("refuses a call with no titled question", () => {
    for (const input of [{ questions: [] }, { questions: [{ title: "  " }] }, {}, null, "ask"]) {
      expect(normalizeQuestions(input)).toEqual({ error: NO_QUESTIONS });
    }
  });
});

describe("questionKey", () => {
  it("ignores case, spacing and trailing punctuation, and is cut to 1,024 characters", () => {
    const one = normalizeQuestions({ questions: [{ title: "Which claims?", options: ["Claim 1.", "All  of them"] }, { title: "Go on" }] });
    const two = normalizeQuestions({ questions: [{ title: "which   CLAIMS", options: ["claim 1", "all of them!"] }, { title: "go on." }] });
    if ("error" in one || "error" in two) throw new Error("normalize failed");
    expect(questionKey(one.questions)).toBe("which claims / claim 1 / all of them | go on");
    expect(questionKey(two.questions)).toBe(questionKey(one.questions));
    const long = normalizeQuestions({ questions: Array.from({ length: 4 }, (_, i) => ({ title: `${i}${"t".repeat(199)}`, options: ["o".repeat(300)] })) });
    if ("error" in long) throw new Error("normalize failed");
    expect(questionKey(long.questions).length).toBe(1_024);
  });
});

describe("ask", () => {
  it("shows new questions, records each answer as a decision, and answers a repeat from the record", async () => {
    const answered = new Map<string, AskAnswer[]>();
    const decide = vi.fn();
    const show = vi.fn(async () => ({
      answers: [
        { question: "Scope?", selected: ["Claims", 3], custom: "  also the abstract " },
        { question: "Format", selected: [], custom: "   " },
      ],
    }));
    const input = { questions: [{ title: "Scope?", options: ["Claims", "Description"] }, { title: "Format" }] };
    const first = await ask(input, { answered, show, decide });
    expect(first).toEqual({
      answers: [
        { question: "Scope?", selected: ["Claims"], custom: "also the abstract" },
        { question: "Format", selected: [] },
      ],
    });
    expect(decide.mock.calls).toEqual([["Scope?: Claims; also the abstract"], ["Format: no answer"]]);

    const again = await ask({ questions: [{ title: "scope", options: ["claims", "description."] }, { title: "FORMAT" }] }, { answered, show, decide });
    expect(again).toEqual(first);
    expect(show).toHaveBeenCalledTimes(1);
    expect(decide).toHaveBeenCalledTimes(2);

    expect(await ask({ questions: [] }, { answered, show, decide })).toEqual({ error: NO_QUESTIONS });
  });
});
