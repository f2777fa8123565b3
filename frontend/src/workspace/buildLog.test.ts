// @vitest-environment node
import { describe, expect, it } from "vitest";
import { buildHeader, diagnosticLine, findingLine, hasReview, listedDiagnostics, readBuild, readReview, shownReview } from "./buildLog";

describe("the build log", () => {
  it.each([
    [{ status: "ready" }, "Commit 12 · Built", true],
    [{ status: "failed", failure: "infra" }, "Commit 12 · Failed, not caused by the app's code", false],
    [{ status: "failed", failure: "timeout" }, "Commit 12 · Timed out", false],
    [{ status: "failed", failure: "review" }, "Commit 12 · Refused", true],
    [{ status: "failed" }, "Commit 12 · Failed", false],
    [{ status: "canceled" }, "Commit 12 · Canceled", false],
    [{ status: "queued" }, "Commit 12 · Queued", false],
    [{ status: "building" }, "Commit 12 · Building", false],
  ])("%j reads %s", (build, header, review) => {
    const read = readBuild({ seq: 12, ...build })!;
    expect(buildHeader(read)).toBe(header);
    expect(hasReview(read)).toBe(review);
  });

  it("lists findings and diagnostics, leaving out the review tool beside a shown review", () => {
    const review = readReview({ status: "flagged", findings: [{ file: "src/a.ts", line: 3, category: "exfiltration", explanation: "Posts the token." }, { category: "unreviewable", explanation: "Minified." }] });
    expect(shownReview(review)).toBe(true);
    expect(review!.findings.map(findingLine)).toEqual(["src/a.ts:3 · Sends data elsewhere", "Can't be reviewed"]);
    expect(shownReview(readReview({ status: "passed", summary: "Fine" }))).toBe(false);
    expect(shownReview(readReview({ status: "refused" }))).toBe(false);

    const build = readBuild({ seq: 1, status: "failed", diagnostics: [{ file: "src/a.ts", line: 3, column: 7, message: "message", severity: "error" }, { tool: "review", message: "refused" }, { tool: "tsc", message: "done" }] })!;
    expect(listedDiagnostics(build, true).map(diagnosticLine)).toEqual(["src/a.ts:3:7 message", "tsc done"]);
    expect(listedDiagnostics(build, false)).toHaveLength(3);
    expect(build.diagnostics[0].error).toBe(true);
  });
});
