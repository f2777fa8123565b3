import { afterEach, describe, expect, it, vi } from "vitest";
import { failureText } from "./failures";

afterEach(() => vi.restoreAllMocks());

describe("failureText", () => {
  it.each([
    ["a lower-case engine text", new Error("io: this database already exists on this device"), "This database is already on this computer."],
    ["a cut download", new Error("HTTP/2 stream 1 was not closed cleanly before end of the underlying stream"), "The download was cut off. Check the connection and try again."],
    ["WebKit's fetch failure", new TypeError("Load failed"), "The connection failed. Check the network and try again."],
    ["a script fault", new TypeError("null is not an object (evaluating 'this.messageHandler.sendWithPromise')"), "Failed to import database."],
    ["a library's lower-case text", "unexpected end of archive", "Failed to import database."],
    ["nothing at all", undefined, "Failed to import database."],
  ])("shows %s in our words and logs the original", (_, error, shown) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(failureText(error, "Failed to import database.", "[library]")).toBe(shown);
    expect(warn).toHaveBeenCalledWith("[library] Failed to import database.", expect.any(String));
  });

  it("passes a sentence of ours as it is, logging nothing", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(failureText(new Error("No model provider available. Connect one in Settings under Models."), "The turn failed.")).toBe("No model provider available. Connect one in Settings under Models.");
    expect(warn).not.toHaveBeenCalled();
  });
});
