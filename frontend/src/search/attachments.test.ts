// @vitest-environment node
import { Blob as NodeBlob } from "node:buffer";
import { describe, expect, it } from "vitest";
import { ATTACHMENT_LIMITS, attachmentBytes, attachmentProblem, readAttachment } from "./attachments";
import { emptyQuery, newFilter, type Attachment, type SearchQuery } from "./query";

const MB = 1024 * 1024;

/** An attachment whose data decodes to exactly `bytes` bytes. */
function held(bytes: number, name = "held.png"): Attachment {
  const data = Buffer.alloc(bytes, 1).toString("base64");
  return { kind: "image", name, type: "image/png", size: 1, data };
}

function queryWith(...filters: Attachment[][]): SearchQuery {
  return { ...emptyQuery("patent"), filters: filters.map((value) => ({ ...newFilter("patent", "Claims"), value: ["solar", ...value] })) };
}

const hidden = (query: SearchQuery): SearchQuery => ({ ...query, filters: query.filters.map((f) => ({ ...f, status: "hidden" })) });

// jsdom's Blob can not be read back; Node's can, and it is what a picked file looks like to the reader.
const picked = (name: string, bytes: number, type = "image/png") => Object.assign(new NodeBlob([Buffer.alloc(bytes, 7)], { type }), { name }) as unknown as Blob & { name: string };

describe("attachment limits", () => {
  it("refuses large files, a fifth attachment and a search past the total", () => {
    const cases: [string, bytes: number, SearchQuery, at: number, string | null][] = [
      ["at the file limit", ATTACHMENT_LIMITS.fileBytes, queryWith([]), 0, null],
      ["one byte over the file limit", ATTACHMENT_LIMITS.fileBytes + 1, queryWith([]), 0, "a.png is larger than 4 MB."],
      ["a fourth", 10, queryWith([held(10), held(10), held(10)]), 0, null],
      ["a fifth", 10, queryWith([held(10), held(10), held(10), held(10)]), 0, "A filter takes at most 4 attachments."],
      ["a fifth, but on another filter", 10, queryWith([held(10), held(10), held(10), held(10)], []), 1, null],
      ["exactly the total, across filters", 2 * MB, queryWith([held(2 * MB)], [held(2 * MB)]), 1, null],
      ["one byte past the total", 2 * MB + 1, queryWith([held(2 * MB)], [held(2 * MB)]), 1, "Attachments across this search must stay under 6 MB."],
      ["the total counts hidden filters too", MB, hidden(queryWith([held(3 * MB)], [held(3 * MB)])), 0, "Attachments across this search must stay under 6 MB."],
    ];
    for (const [name, bytes, query, at, problem] of cases) expect(attachmentProblem("a.png", bytes, query, at), name).toBe(problem);
  });

  it("counts what the data holds, not the size an attachment claims", () => {
    for (const bytes of [0, 1, 2, 3, 4, 5, 1000]) expect(attachmentBytes(held(bytes)), String(bytes)).toBe(bytes);
    // Claims one byte each, holds 3 MB each: the next 1 MB breaks the total.
    expect(attachmentProblem("b.pdf", MB, queryWith([held(3 * MB)], [held(3 * MB)]), 0)).toMatch(/under 6 MB/);
  });

  it("reads a picked file into an attachment, or says why not", async () => {
    const read = await readAttachment(picked("drawing.png", 5), queryWith([]), 0);
    expect(read).toEqual({ ok: true, attachment: { kind: "image", name: "drawing.png", type: "image/png", size: 5, data: Buffer.alloc(5, 7).toString("base64") } });

    const kinds = await Promise.all(["audio/ogg", "video/mp4", "application/pdf", ""].map((type) => readAttachment(picked("f", 1, type), queryWith([]), 0)));
    expect(kinds.map((r) => r.ok && r.attachment.kind)).toEqual(["audio", "video", "file", "file"]);

    expect(await readAttachment(picked("big.png", ATTACHMENT_LIMITS.fileBytes + 1), queryWith([]), 0)).toEqual({ ok: false, error: "big.png is larger than 4 MB." });
    expect(await readAttachment(picked("e.png", 1), queryWith([held(1), held(1), held(1), held(1)]), 0)).toEqual({ ok: false, error: "A filter takes at most 4 attachments." });
  });
});
