import { APICallError, NoOutputGeneratedError } from "ai";
import { describe, expect, it } from "vitest";
import { classifyProgramError, needsReset, turnErrorText } from "./errors";

const apiError = (statusCode: number, message: string, responseBody?: string) =>
  new APICallError({ message, url: "u", requestBodyValues: {}, statusCode, responseBody, isRetryable: false });

describe("error classes", () => {
  it.each([
    ["Error: Not logged in · Please run /login", "sign-in", "Your subscription sign-in has expired."],
    ["API Error: 401 authentication_failed", "sign-in", "Your subscription sign-in has expired."],
    ["Claude AI usage limit reached|1767225600", "limit", "Claude AI usage limit reached|1767225600"],
    ["You've hit your weekly limit", "limit", "You've hit your weekly limit"],
    ["You have reached your message quota", "limit", "You have reached your message quota"],
    ["segfault", "other", "segfault"],
  ])("%s is %s", (text, kind, shown) => expect(classifyProgramError(text)).toEqual({ kind, text: shown }));

  it.each([
    [apiError(400, "Invalid `signature` in `thinking` block"), true],
    [apiError(400, "bad", '{"error":{"message":"thinking is bound to a different conversation"}}'), true],
    [apiError(500, "Invalid `signature` in `thinking` block"), false],
    [new Error("Invalid `signature` in `thinking` block"), false],
  ])("resets after %s: %s", (error, reset) => expect(needsReset(error)).toBe(reset));

  it("shows a backend's own message, and the cause of an empty output", () => {
    expect(turnErrorText(apiError(429, "Too Many Requests", '{"error":{"type":"rate_limit","message":"Slow down"}}'))).toBe("Slow down");
    expect(turnErrorText(new NoOutputGeneratedError({ cause: new Error("socket hang up") }))).toBe("socket hang up");
    expect(turnErrorText(undefined)).toBe("unknown error");
  });
});
