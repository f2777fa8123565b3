// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatSize, freeReferenceName, mediaTypeOf, pathProblem } from "./files";

describe("skill file paths", () => {
  it.each([
    ["", "File path is required."],
    ["a".repeat(201), "File path is too long (maximum 200 characters)."],
    ["a\\b", "File path must use forward slashes."],
    ["/a", "File path must be relative."],
    ["C:a", "File path must be relative."],
    ["a/b/c/d.md", "File path may be at most 3 levels deep."],
    ["a//b", "File path may not contain empty segments."],
    [`${"x".repeat(65)}/a.md`, "Each part of a file path may be at most 64 characters."],
    ["a/../b", "File path may not contain . or .. segments."],
    ["ä.md", "File paths may only contain letters, numbers, dots, dashes and underscores."],
    ["a b.md", "File paths may only contain letters, numbers, dots, dashes and underscores."],
    ["a./b", "File path segments may not end with a dot or space."],
    ["CON.txt", '"CON" is a reserved file name.'],
    ["refs/lpt9.md", '"lpt9" is a reserved file name.'],
    ["a\\/../b", "File path must use forward slashes."],
    ["refs/a.md", null],
    ["a/b/console.md", null],
    ["x".repeat(64), null],
  ])("%j → %j", (path, problem) => {
    expect(pathProblem(path)).toBe(problem);
  });
});

describe("file details", () => {
  it.each([
    ["a.md", "text/markdown"],
    ["A.MARKDOWN", "text/markdown"],
    ["run.sh", "text/plain"],
    ["x.tar.csv", "text/csv"],
    ["d.json", "application/json"],
    ["c.yml", "application/yaml"],
    ["logo.png", "application/octet-stream"],
    ["README", "application/octet-stream"],
  ])("the type of %s is %s", (path, type) => expect(mediaTypeOf(path)).toBe(type));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_572_864, "1.5 MB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it("names new files after the first free reference name", () => {
    expect(freeReferenceName(["SKILL.md"])).toBe("reference.md");
    expect(freeReferenceName(["SKILL.md", "reference.md"])).toBe("reference-2.md");
    expect(freeReferenceName(["Reference.md", "reference-2.md", "reference-4.md"])).toBe("reference-3.md");
  });
});
