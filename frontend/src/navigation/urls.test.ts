// @vitest-environment node
import { describe, expect, it } from "vitest";
import { agentUrl, agentsUrl, databaseIdFromSegment, databasePageUrl, databaseSlug, databaseUrl, recordUrl } from "./urls";

const ID = "k57abcdefghijklmnopqrstuvwxyz012";

describe("addresses", () => {
  it("slugs database names and reads the id back from any slug", () => {
    const names: [string, string][] = [["Café Überblick!", "cafe-uberblick"], ["  Two  words ", "two-words"], ["?!…", ""], ["ﬁle Ⅳ", "file-iv"]];
    for (const [name, slug] of names) expect(databaseSlug(name), name).toBe(slug);
    expect(databaseUrl({ _id: ID, name: "Café Überblick!" })).toBe(`/cafe-uberblick-${ID}`);
    expect(databaseUrl({ _id: ID, name: "!!!" })).toBe(`/${ID}`);
    const segments: [string, string | null][] = [[`cafe-uberblick-${ID}`, ID], [`old-name-${ID}`, ID], [ID, ID], [ID.slice(1), null], [`x${ID}`, null], [`a-${ID.toUpperCase()}`, null]];
    for (const [segment, id] of segments) expect(databaseIdFromSegment(segment), segment).toBe(id);
  });

  it("builds page, record and agent addresses", () => {
    expect(databasePageUrl("db1", { record: "standard", id: "ietf:RFC 9114" }, { agent: "a1", cite: undefined })).toBe("/db1?p=standard:ietf%3ARFC%209114&agent=a1");
    expect(databasePageUrl({ _id: ID, name: "Alpha" }, { mapping: "EP1", target: "W1+W2" })).toBe(`/alpha-${ID}?p=mapping:EP1:W1%2BW2`);
    expect(databasePageUrl("db1", { page: "patents" })).toBe("/db1?p=patents");
    expect(recordUrl("standard", "ietf:RFC 9114")).toBe("/standard/ietf/RFC_9114");
    expect(recordUrl("standard", "iso:a_b")).toBeNull();
    expect(recordUrl("paper", "W1")).toBe("/paper/W1");
    expect(agentUrl("a1", "db1")).toBe("/db1?p=agents&agent=a1");
    expect(agentUrl("a1")).toBe("/agent/a1");
    expect(agentsUrl({ status: ["running"] })).toBe(`/agents?filters=${encodeURIComponent('{"status":["running"]}')}`);
  });
});
