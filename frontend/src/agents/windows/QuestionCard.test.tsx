import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { MotionConfig } from "motion/react";
import { QuestionCard, readQuestions, type Answer } from "./QuestionCard";
import { ManualClock } from "./testing";

const ASK = {
  questions: [
    { title: "Which market?", options: ["Europe", "United States"], multiple: false },
    { title: "Which claims?", options: ["1", "2", "3"], multiple: true, allowCustom: false },
    { title: "Anything else?" },
  ],
};

function card(reduced = false) {
  const clock = new ManualClock();
  const onAnswer = vi.fn<(a: Answer[]) => void>();
  render(
    <MotionConfig reducedMotion={reduced ? "always" : "never"}>
      <QuestionCard questions={readQuestions(ASK)} onAnswer={onAnswer} clock={clock} />
    </MotionConfig>,
  );
  const key = (k: string) => fireEvent.keyDown(screen.getByRole("group"), { key: k });
  return { clock, onAnswer, key };
}

describe("question card", () => {
  it("walks the questions with keys, moves on 160 ms after a single choice, and answers them all", () => {
    const { clock, onAnswer, key } = card();
    expect(screen.getByText("Question 1 of 3")).toBeTruthy();
    expect(screen.getByText("1/3")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Previous question" })).toBeNull();
    expect(screen.getByRole("button", { name: "Something else" })).toBeTruthy();

    key("2");
    expect(screen.getByRole("button", { name: "United States" }).getAttribute("aria-pressed")).toBe("true");
    act(() => clock.advance(159));
    expect(screen.getByText("Question 1 of 3")).toBeTruthy();
    act(() => clock.advance(1));
    expect(screen.getByText("Question 2 of 3")).toBeTruthy();

    // Multiple choice toggles and has no "Something else" when custom answers are off.
    expect(screen.queryByText("Something else")).toBeNull();
    key("1");
    key("3");
    key("1");
    key("9"); // no such option
    act(() => clock.advance(1_000));
    expect(screen.getByText("Question 2 of 3")).toBeTruthy();
    key("Enter");

    // Without options only the field shows; "Answer" waits for text.
    expect(screen.getByText("Question 3 of 3")).toBeTruthy();
    const answer = screen.getByRole("button", { name: "Answer" }) as HTMLButtonElement;
    expect(answer.disabled).toBe(true);
    const field = screen.getByPlaceholderText("Add another response…");
    fireEvent.change(field, { target: { value: "  Focus on 2024  " } });
    fireEvent.keyDown(field, { key: "1" }); // typing digits does not pick
    fireEvent.click(screen.getByRole("button", { name: "Previous question" }));
    expect(screen.getByText("Question 2 of 3")).toBeTruthy();
    key("Enter");
    fireEvent.click(screen.getByRole("button", { name: "Answer" }));

    expect(onAnswer).toHaveBeenCalledTimes(1);
    expect(onAnswer.mock.calls[0][0]).toEqual([
      { question: "Which market?", selected: ["United States"] },
      { question: "Which claims?", selected: ["3"] },
      { question: "Anything else?", selected: [], custom: "Focus on 2024" },
    ]);
  });

  it("moves on at once under reduced motion, and 'Something else' opens the field", () => {
    const { onAnswer, key, clock } = card(true);
    key("3");
    const field = screen.getByPlaceholderText("Something else…");
    expect(screen.getByText("Question 1 of 3")).toBeTruthy();
    fireEvent.change(field, { target: { value: "Japan" } });
    key("Enter");
    expect(screen.getByText("Question 2 of 3")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Previous question" }));
    key("1");
    expect(screen.getByText("Question 2 of 3")).toBeTruthy(); // no timer needed
    expect(clock.pending).toBe(0);
    key("2");
    key("Enter");
    fireEvent.change(screen.getByPlaceholderText("Add another response…"), { target: { value: "   " } });
    key("Enter");
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it("reads only well-formed questions and keeps custom answers on without options", () => {
    expect(readQuestions({ questions: [{ title: "A", options: ["x", 3], allowCustom: false }, { title: 5 }, { title: "B", allowCustom: false }] })).toEqual([
      { title: "A", description: undefined, options: ["x"], multiple: false, allowCustom: false },
      { title: "B", description: undefined, options: [], multiple: false, allowCustom: true },
    ]);
    expect(readQuestions(null)).toEqual([]);
  });
});
