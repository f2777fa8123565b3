import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeCloud } from "../../cloud/fake";
import { builtinSkill } from "../../skills/builtins";
import { createDeviceSkillStore } from "../../skills/deviceStore";
import { noSkillFile, notTextFile } from "../../skills/topics";
import { fakeSkillFiles } from "../../test/fakeSkillFiles";
import { memoryStore } from "../../test/memoryStore";
import { learnHandler, unknownGroup, unknownTopic } from "./learn";
import { REFERENCES } from "./references";
import { routeToolCall } from "./router";

/** One device skill with a reference file and a scan, and a cloud that holds one saved skill. */
async function setup(options: { readCloud: boolean; remote?: boolean; cloudDown?: boolean }) {
  const device = createDeviceSkillStore({ kv: memoryStore(), files: fakeSkillFiles(), organization: () => "org_1", random: (n) => new Uint8Array(n).fill(7) });
  const skill = await device.create({ label: "Claim Style", description: "How we word charts.", instructions: "1. Quote the claim.\n2. Cite the page." });
  await device.writeTextFile(skill.id, "refs/terms.md", "Terms: a widget is a gadget.");
  await device.describeFile(skill.id, "refs/terms.md", "Defined terms");
  await device.uploadFile(skill.id, "scan.pdf", new Uint8Array([37, 80, 68, 70]), "application/pdf");
  const down = () => {
    throw new Error("Service unavailable");
  };
  const cloud = new FakeCloud()
    .on("skills:getMany", options.cloudDown ? down : [{ _id: "sk_team", label: "Team Charts", description: "Our chart style." }])
    .on("agent.bridge.runTool", options.cloudDown ? down : (a: { arguments: { topic?: string } }) =>
      a.arguments.topic === "sk_gone" ? { ok: false, error: "No skill sk_gone." } : `cloud answer for ${a.arguments.topic ?? "the index"}`);
  const agent = { agent: "ag1", remote: options.remote };
  const ctx = {
    cloud,
    agent,
    local: { learn: learnHandler({ device, cloud, agent, readCloud: () => options.readCloud }) },
    newStep: () => "step-1",
  };
  return { id: skill.id, cloud, run: (topic?: string) => routeToolCall("learn", topic === undefined ? {} : { topic }, ctx) };
}

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => void (warn = vi.spyOn(console, "warn").mockImplementation(() => {})));
afterEach(() => warn.mockRestore());

const SKILL_LINE = "- infringement-detection: Infringement Detection. Detect products that infringe your patents.";
const charting = builtinSkill("claim-interpretation")!;

interface Expect {
  has?: string[];
  lacks?: string[];
  is?: string;
  error?: string;
  /** The cloud functions called, in order. */
  cloud?: string[];
}

// The device skill's id stands in as DEV: it is only known once the fixture is made.
describe("learn topics", () => {
  it.each<[string, string | undefined, { readCloud: boolean; remote?: boolean; cloudDown?: boolean }, Expect]>([
    ["the index with the cloud's skills", undefined, { readCloud: true }, {
      has: ["- sdk: ", "- sdk:<group>: ", "groups: agents, apps,", "- data-model: ", "- document-format: ", "- filters: ", SKILL_LINE,
            "- sk_team: Team Charts. Our chart style.", "- DEV: Claim Style (on this device). How we word charts."],
      cloud: ["skills:getMany"],
    }],
    ["the index without them", "  ", { readCloud: false }, { has: [SKILL_LINE, "- DEV: Claim Style"], lacks: ["sk_team"], cloud: [] }],
    ["sdk", "sdk", { readCloud: true }, { has: ["# Zentrova SDK", "## Pages", "listPages(", "## Error codes"], cloud: [] }],
    ["a group", "sdk:pages", { readCloud: true }, { has: ["## Pages", "### getTable", "Paged: the items are in rows"], lacks: ["### listDatabases"] }],
    ["an unknown group", "sdk:widgets", { readCloud: true }, { error: unknownGroup("widgets") }],
    ["the data model", "data-model", { readCloud: true }, { is: REFERENCES.get("data-model"), cloud: [] }],
    ["the document format", "document-format", { readCloud: true }, { is: REFERENCES.get("document-format") }],
    ["the filters", "filters", { readCloud: true }, { is: REFERENCES.get("filters") }],
    ["a built-in skill", "claim-interpretation", { readCloud: true }, {
      has: ["Claim Interpretation (claim-interpretation): Construe a patent's claim terms.", charting.instructions.trim()], cloud: [],
    }],
    ["a built-in skill's main file", "web-browsing/SKILL.md", { readCloud: true }, { is: builtinSkill("web-browsing")!.instructions }],
    ["a built-in skill's missing file", "web-browsing/notes.md", { readCloud: true }, { error: noSkillFile("web-browsing", "notes.md") }],
    ["a device skill with its files", "DEV", { readCloud: true }, {
      has: ["Claim Style (DEV): How we word charts.", "1. Quote the claim.\n2. Cite the page.", '"DEV/<path>"', "- refs/terms.md (text/markdown): Defined terms", "- scan.pdf (application/pdf)"],
      lacks: ["- SKILL.md"], cloud: [],
    }],
    ["a device skill's file", "DEV/refs/terms.md", { readCloud: true }, { is: "Terms: a widget is a gadget.", cloud: [] }],
    ["a device skill's binary file", "DEV/scan.pdf", { readCloud: true }, { error: notTextFile("scan.pdf", "application/pdf") }],
    ["a device skill's missing file", "DEV/refs/none.md", { readCloud: true }, { error: noSkillFile("DEV", "refs/none.md") }],
    ["a device id no skill has", "lsklzzzzzzzzzzzzzzzzzzzzzzzzzzzz", { readCloud: true }, { error: unknownTopic("lsklzzzzzzzzzzzzzzzzzzzzzzzzzzzz", true), cloud: [] }],
    ["a cloud skill", "sk_team/guide.md", { readCloud: true }, { is: "cloud answer for sk_team/guide.md", cloud: ["agent.bridge.runTool"] }],
    ["a cloud skill the cloud does not know", "sk_gone", { readCloud: true }, { error: "No skill sk_gone." }],
    ["a cloud skill while reading the cloud is off", "sk_team", { readCloud: false }, { error: unknownTopic("sk_team", false), cloud: [] }],
    ["a remote actor's sdk", "sdk", { readCloud: true, remote: true }, { is: "cloud answer for sdk", cloud: ["agent.bridge.runTool"] }],
    ["a remote actor's index", undefined, { readCloud: true, remote: true }, { is: "cloud answer for the index", cloud: ["agent.bridge.runTool"] }],
    ["a remote actor's index when the cloud fails", undefined, { readCloud: true, remote: true, cloudDown: true }, {
      has: ["- sdk: ", SKILL_LINE, "- DEV: Claim Style"], lacks: ["sk_team"], cloud: ["agent.bridge.runTool", "skills:getMany"],
    }],
    ["a remote actor's topic when the cloud fails", "data-model", { readCloud: true, remote: true, cloudDown: true }, { error: "Service unavailable" }],
  ])("%s", async (_name, topic, options, want) => {
    const { id, cloud, run } = await setup(options);
    const swap = (text: string) => text.replaceAll("DEV", id);
    const answer = run(topic === undefined ? undefined : swap(topic));
    if (want.error !== undefined) await expect(answer).rejects.toThrow(swap(want.error));
    else {
      const text = (await answer) as string;
      if (want.is !== undefined) expect(text).toBe(want.is);
      for (const part of want.has ?? []) expect(text).toContain(swap(part));
      for (const part of want.lacks ?? []) expect(text).not.toContain(part);
    }
    if (want.cloud) expect(cloud.calls.map((c) => c.name)).toEqual(want.cloud);
  });

  it("asks the cloud's learn with the call's step and the acting agent", async () => {
    const { cloud, run } = await setup({ readCloud: true });
    await run("sk_team");
    expect(cloud.calls[0]).toMatchObject({ kind: "action", args: { tool: "learn", arguments: { topic: "sk_team" }, step: "step-1", agent: "ag1" } });
  });
});
